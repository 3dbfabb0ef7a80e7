// Who may use the proxy, where a request may go, and whose page becomes whose Referer.
#include <gtest/gtest.h>

#include <string>

#include "core/access_rules.h"
#include "core/last_page_url.h"

namespace {

IpAddress Ip(const char* text) {
  IpAddress a;
  EXPECT_TRUE(ParseIpAddress(text, &a)) << text;
  return a;
}

TEST(AccessRulesTest, AllowedClientsNameAddressesAndRanges) {
  constexpr std::string_view kAllowed =
      "192.0.2.0/24; 198.51.100.7 2001:db8::/33 ;bogus 10.0.0.0/40";
  struct Case {
    const char* client;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},        {"::1", true},
      {"192.0.2.200", true},      {"192.0.3.1", false},
      {"198.51.100.7", true},     {"198.51.100.8", false},
      {"2001:db8:7fff::1", true}, {"2001:db8:8000::1", false},
      {"::ffff:192.0.2.9", true},  // an IPv4 client on a dual-stack socket
      {"10.0.0.1", false},         // a prefix longer than the address matches nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientAllowed(Ip(c.client), kAllowed), c.allowed) << c.client;
  EXPECT_FALSE(ClientAllowed(Ip("192.0.2.1"), ""));
}

TEST(AccessRulesTest, TargetsOfThisMachineAreRefusedToOthersAndThePortItselfToAll) {
  const uint16_t kOwnPort = 8080;
  TargetRules local{false, false, kOwnPort};
  TargetRules remote{true, false, kOwnPort};
  TargetRules remoteViaUpstream{true, true, kOwnPort};
  struct Case {
    const char* address;
    uint16_t port;
    const TargetRules* rules;
    ConnectResult verdict;
  } cases[] = {
      {"127.0.0.1", 9999, &local, ConnectResult::kConnected},
      {"127.0.0.1", 9999, &remote, ConnectResult::kForbidden},
      {"127.9.9.9", 80, &remote, ConnectResult::kForbidden},
      {"::1", 80, &remote, ConnectResult::kForbidden},
      {"0.0.0.0", 80, &remote, ConnectResult::kForbidden},
      {"::", 80, &remote, ConnectResult::kForbidden},
      {"169.254.169.254", 80, &remote, ConnectResult::kForbidden},
      {"fe80::1", 80, &remote, ConnectResult::kForbidden},
      {"::ffff:127.0.0.1", 80, &remote, ConnectResult::kForbidden},
      {"192.0.2.1", 80, &remote, ConnectResult::kConnected},
      {"127.0.0.1", 3128, &remoteViaUpstream, ConnectResult::kConnected},  // the user's choice
      {"127.0.0.1", kOwnPort, &local, ConnectResult::kLoop},
      {"0.0.0.0", kOwnPort, &local, ConnectResult::kLoop},
      {"::1", kOwnPort, &remoteViaUpstream, ConnectResult::kLoop},
      {"192.0.2.1", kOwnPort, &local, ConnectResult::kConnected},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeTarget(Ip(c.address), c.port, c.rules), c.verdict) << c.address << " " << c.port;
}

std::string LastPage() {
  char page[kLastPageUrlSize];
  CopyLastPageUrl(page);
  return page;
}

TEST(PageMemoryTest, EachClientFromElsewhereHasItsOwnAndNoneHoldsCredentials) {
  IpAddress neighbour = Ip("192.0.2.7");
  UsePageMemoryOf(IpAddress{});
  SetLastPageUrl("http://user:secret@intranet.example:81/private?session=1");
  EXPECT_EQ(LastPage(), "http://intranet.example:81/private?session=1");
  UsePageMemoryOf(neighbour);
  EXPECT_EQ(LastPage(), "");
  SetLastPageUrl("https://a@b@shop.example/cart?x=@y");  // only up to the last "@" of the host
  EXPECT_EQ(LastPage(), "https://shop.example/cart?x=@y");
  UsePageMemoryOf(IpAddress{});
  EXPECT_EQ(LastPage(), "http://intranet.example:81/private?session=1");
  // More clients than are remembered: the one idle longest goes, this machine's never.
  for (int i = 0; i <= static_cast<int>(kRememberedClients); ++i) {
    IpAddress other = Ip(("198.51.100." + std::to_string(i + 1)).c_str());
    UsePageMemoryOf(other);
    SetLastPageUrl("http://other.example/" + std::to_string(i));
  }
  UsePageMemoryOf(neighbour);
  EXPECT_EQ(LastPage(), "");
  UsePageMemoryOf(IpAddress{});
  EXPECT_EQ(LastPage(), "http://intranet.example:81/private?session=1");
  SetLastPageUrl("");
}

}  // namespace
