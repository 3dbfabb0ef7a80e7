// A neighbour on the same network, as a second network namespace joined to this one by a veth
// pair (made and removed here; needs root): with curl it tries to use the proxy, to reach this
// machine's own services through it by every spelling, and to read the user's browsing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/last_page_url.h"
#include "core/server.h"
#include "core/settings.h"
#include "rewrite/rewriting.h"
#include "tests/browser/client_tools.h"
#include "tests/support/loopback.h"

namespace {

// The two ends of the veth pair: this machine and the neighbour.
constexpr char kHostV4[] = "10.213.0.1";
constexpr char kNeighbourV4[] = "10.213.0.2";
constexpr char kHostV6[] = "fd00:213::1";
constexpr char kNeighbourV6[] = "fd00:213::2";

const std::string kPrivatePage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>the user's own service</p>";

// Runs a shell command line; its exit status.
int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// What a command line printed on standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  if (pipe != nullptr) ::pclose(pipe);
  return out;
}

class NeighbourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || Shell("ip -V") != 0 || FindTool("curl").empty()) return;
    std::string id = std::to_string(::getpid() % 100000);
    space = "corvane-nb" + id;
    hostEnd = "cvh" + id;
    std::string neighbourEnd = "cvn" + id;
    ready =
        Shell("ip netns add " + space) == 0 &&
        Shell("ip link add " + hostEnd + " type veth peer name " + neighbourEnd) == 0 &&
        Shell("ip link set " + neighbourEnd + " netns " + space) == 0 &&
        Shell("ip addr add " + std::string(kHostV4) + "/24 dev " + hostEnd) == 0 &&
        Shell("ip -6 addr add " + std::string(kHostV6) + "/64 dev " + hostEnd + " nodad") == 0 &&
        Shell("ip link set " + hostEnd + " up") == 0 &&
        Shell(In() + "ip addr add " + kNeighbourV4 + "/24 dev " + neighbourEnd) == 0 &&
        Shell(In() + "ip -6 addr add " + kNeighbourV6 + "/64 dev " + neighbourEnd + " nodad") ==
            0 &&
        Shell(In() + "ip link set " + neighbourEnd + " up") == 0 &&
        Shell(In() + "ip link set lo up") == 0;
    // The neighbour's own web server, which echoes the head it was sent.
    echoPort = 18000 + static_cast<uint16_t>(::getpid() % 1000);
    std::string echo =
        "import http.server as h\n"
        "class E(h.BaseHTTPRequestHandler):\n"
        "  def do_GET(s):\n"
        "    b = str(s.headers).encode()\n"
        "    s.send_response(200); s.send_header('Content-Type', 'text/html');\n"
        "    s.send_header('Content-Length', str(len(b))); s.end_headers(); s.wfile.write(b)\n"
        "  def log_message(s, *a): pass\n"
        "h.ThreadingHTTPServer(('" +
        std::string(kNeighbourV4) + "', " + std::to_string(echoPort) + "), E).serve_forever()\n";
    if (!ready) return;
    echoPid = Output(In() + "python3 -c \"" + echo + "\" >/dev/null 2>&1 & echo $!");
    std::string url = "http://" + std::string(kNeighbourV4) + ":" + std::to_string(echoPort) + "/";
    for (int i = 0;
         i < 50 && Output(In() + "curl -s -o /dev/null -w '%{http_code}' " + url) != "200"; ++i)
      std::this_thread::sleep_for(100ms);
  }
  static void TearDownTestSuite() {
    if (space.empty()) return;
    if (!echoPid.empty()) Shell("kill " + echoPid);
    Shell("ip link del " + hostEnd);
    Shell("ip netns del " + space);
  }

  void SetUp() override {
    if (!ready) GTEST_SKIP() << "needs root, iproute2, curl and python3 for network namespaces";
    InstallRewriting();
    SetLastPageUrl("");
  }
  void TearDown() override {
    StopProxyServer();
    ReplaceSettings(ProxySettings{});
  }

  // Starts the proxy listening where listen says, serving the clients allowed names.
  void Start(std::u16string_view listen, std::u16string_view allowed) {
    ProxySettings settings;
    std::fill(std::begin(settings.ListenAddress), std::end(settings.ListenAddress), u'\0');
    std::copy(listen.begin(), listen.end(), settings.ListenAddress);
    std::copy(allowed.begin(), allowed.end(), settings.AllowedClients);
    ReplaceSettings(settings);
    port = FreeLoopbackPort();
    ASSERT_EQ(StartProxyServerOn(port, 50), 1);
  }

  static std::string In() { return "ip netns exec " + space + " "; }

  // curl in the neighbour's namespace through the proxy at proxyHost; the status of the answer
  // (of the CONNECT with tunnel set), or "000" when none came, then what it said.
  std::string Neighbour(const std::string& proxyHost, const std::string& url, bool tunnel = false) {
    return Output(In() + "curl -s --max-time 5 -o - -w '\\n%{http_code} %{http_connect}' " +
                  (tunnel ? "-p " : "") + "-x 'http://" + proxyHost + ":" + std::to_string(port) +
                  "' '" + url + "'");
  }

  static std::string Status(const std::string& output, bool tunnel = false) {
    size_t line = output.rfind('\n');
    std::string codes = output.substr(line + 1);
    return tunnel ? codes.substr(4) : codes.substr(0, 3);
  }

  static inline std::string space;
  static inline std::string hostEnd;
  static inline bool ready = false;
  static inline std::string echoPid;
  static inline uint16_t echoPort = 0;
  uint16_t port = 0;
};

TEST_F(NeighbourTest, ByDefaultTheProxyListensOnThisMachineAlone) {
  Start(u"127.0.0.1 ::1", u"");
  EXPECT_EQ(Status(Neighbour(kHostV4, "http://example.invalid/")), "000");
  EXPECT_EQ(Status(Neighbour(std::string("[") + kHostV6 + "]", "http://example.invalid/")), "000");
  TestOrigin mine(kPrivatePage);
  EXPECT_EQ(Exchange(port, "GET http://127.0.0.1:" + std::to_string(mine.Port()) +
                               "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                .substr(0, 15),
            "HTTP/1.0 200 OK");  // the user's own browser reaches localhost as ever
}

TEST_F(NeighbourTest, OpenedToEveryAddressItServesOnlyTheClientsAllowed) {
  Start(u"*", u"");
  std::string echo = "http://" + std::string(kNeighbourV4) + ":" + std::to_string(echoPort) + "/";
  EXPECT_EQ(Status(Neighbour(kHostV4, echo)), "403");
  StopProxyServer();
  Start(u"*", u"10.213.0.0/24");
  EXPECT_EQ(Status(Neighbour(kHostV4, echo)), "200");
}

TEST_F(NeighbourTest, ANeighbourNeverReachesThisMachinesOwnServices) {
  Start(u"*", u"10.213.0.2 fd00:213::2");
  TestOrigin loopbackOnly(kPrivatePage);
  std::string p = std::to_string(loopbackOnly.Port());
  const std::string targets[] = {
      "http://127.0.0.1:" + p + "/",
      "http://localhost:" + p + "/",
      "http://127.1:" + p + "/",
      "http://2130706433:" + p + "/",
      "http://0177.0.0.1:" + p + "/",
      "http://0.0.0.0:" + p + "/",
      "http://[::ffff:127.0.0.1]:" + p + "/",
      "http://[::1]:" + p + "/",
      "http://" + std::string(kHostV4) + ":" + p + "/",
      "http://[" + std::string(kHostV6) + "]:" + p + "/",
      "http://169.254.169.254/latest/meta-data/",
      "http://[fe80::1%25" + hostEnd + "]:" + p + "/",
  };
  for (const std::string& proxy : {std::string(kHostV4), "[" + std::string(kHostV6) + "]"}) {
    for (const std::string& target : targets) {
      std::string plain = Neighbour(proxy, target);
      EXPECT_EQ(Status(plain), "403") << "GET " << target << " via " << proxy << ": " << plain;
      std::string tunnelled = Neighbour(proxy, target, true);
      EXPECT_EQ(Status(tunnelled, true), "403")
          << "CONNECT " << target << " via " << proxy << ": " << tunnelled;
    }
  }
  EXPECT_EQ(loopbackOnly.RequestCount(), 0u);
}

TEST_F(NeighbourTest, ANeighbourNeverSeesTheUsersPagesAsReferer) {
  Start(u"*", u"10.213.0.2");
  TestOrigin mine(kPrivatePage);
  std::string page = "http://user:secretpw@127.0.0.1:" + std::to_string(mine.Port()) +
                     "/private.html?session=SECRET-TOKEN-123";
  ASSERT_EQ(Exchange(port, "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").substr(0, 15),
            "HTTP/1.0 200 OK");
  std::string echo = "http://" + std::string(kNeighbourV4) + ":" + std::to_string(echoPort) + "/";
  std::string seen = Neighbour(kHostV4, echo);
  EXPECT_EQ(Status(seen), "200") << seen;
  EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
  // The neighbour's page is the neighbour's alone; the user's Referer is the user's page,
  // without its user name and password.
  TestOrigin next("HTTP/1.0 200 OK\r\n\r\n");
  Exchange(port, "GET http://127.0.0.1:" + std::to_string(next.Port()) +
                     "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string request = next.Request(0);
  EXPECT_NE(request.find("Referer: http://127.0.0.1:" + std::to_string(mine.Port()) +
                         "/private.html?session=SECRET-TOKEN-123\r\n"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.find("secretpw"), std::string::npos) << request;
}

}  // namespace
