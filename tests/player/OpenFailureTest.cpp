// Failed opens of network addresses: each cause has its own text, where the libraries alone
// would end several of them with a bare "I/O error".
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/PrivateDns.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr const char *Python = "/usr/bin/python3";
constexpr const char *StatusServer = "/tests/support/status-server.py";
constexpr const char *SrtPassphrase = "lumacap-secret";
constexpr int OpenFailsWithinMs = 60000;

struct TSocket {
  int Fd = -1;
  ~TSocket() {
    if (Fd >= 0) ::close(Fd);
  }
};

// A loopback socket of `type` bound to a port of the system's choice; its port.
int BindLoopback(TSocket &socket, int type) {
  socket.Fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (socket.Fd < 0 || ::bind(socket.Fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      ::getsockname(socket.Fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
    return -1;
  return ntohs(address.sin_port);
}

// The servers behind the bad addresses, each started when a case first asks for it.
class TBadServers {
public:
  ~TBadServers() {
    test::StopServer(statusServer_);
    test::StopServer(srtListener_);
  }

  // Nothing is bound there (it was, a moment ago).
  int ClosedPort(int type) {
    TSocket once;
    return BindLoopback(once, type);
  }

  // Answers HTTP and RTSP with the status its path names.
  int StatusPort() {
    std::string log = test::TempDir("status-server") + "/port";
    statusServer_ = test::StartServer({Python, std::string(LUMACAP_SOURCE_DIR) + StatusServer}, log);
    int port = 0;
    EXPECT_TRUE(test::WaitUntil([&] { return (port = std::atoi(test::RunCommand("cat " + log).c_str())) > 0; }))
        << "the status server did not start";
    return port;
  }

  // A TCP listener whose queue of connections not yet accepted is full: a new connect gets
  // no answer and times out.
  int FullPort() {
    int port = BindLoopback(listener_, SOCK_STREAM);
    EXPECT_EQ(::listen(listener_.Fd, 0), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    filler_.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(filler_.Fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return port;
  }

  // A UDP port that is bound and never answers.
  int SilentPort() { return BindLoopback(silent_, SOCK_DGRAM); }

  // An SRT listener that takes only callers with its passphrase.
  int SrtListenerPort() {
    int port = ClosedPort(SOCK_DGRAM);
    std::string dir = test::TempDir("srt-listener");
    srtListener_ = test::StartServer(
        {"srt-live-transmit", "srt://127.0.0.1:" + std::to_string(port) +
                                  "?mode=listener&passphrase=" + SrtPassphrase,
         "file://con"},
        dir + "/log");
    EXPECT_TRUE(test::WaitUntil([&] {
      return !test::RunCommand("ss -Hlun 'sport = :" + std::to_string(port) + "'").empty();
    })) << "srt-live-transmit did not listen";
    return port;
  }

private:
  int statusServer_ = -1, srtListener_ = -1;
  TSocket listener_, filler_, silent_;
};

struct TBadAddressCase {
  const char *Name;
  bool PrivateDns; // the address has a name that must not resolve
  // The address, with "{port}" for the port that `Port` gives.
  const char *Address;
  std::function<int(TBadServers &)> Port;
  // The whole text; "{address}" and "{port}" stand for the two.
  const char *Text;
};

int NoPort(TBadServers &) { return 0; }
int ClosedTcp(TBadServers &s) { return s.ClosedPort(SOCK_STREAM); }
int ClosedUdp(TBadServers &s) { return s.ClosedPort(SOCK_DGRAM); }
int Status(TBadServers &s) { return s.StatusPort(); }

constexpr const char *Unresolved = "{address}: the host name x.invalid does not resolve (Name or service not known)";
constexpr const char *Refused = "{address}: Connection refused";
constexpr const char *NeedsCredentials =
    "{address}: authentication failed: the server asks for a user name and password, and the "
    "address gives none (401 Unauthorized)";
constexpr const char *NoSuchStream =
    "{address}: no such stream: the server has nothing at this address (404 Not Found)";

const TBadAddressCase BadAddressCases[] = {
    {"UnresolvedHttp", true, "http://x.invalid/live.ts", NoPort, Unresolved},
    {"UnresolvedRtsp", true, "rtsp://x.invalid/camera", NoPort, Unresolved},
    // The resolver's line is not the last: RTMP adds one of its own.
    {"UnresolvedRtmp", true, "rtmp://x.invalid/live/camera", NoPort, Unresolved},
    {"UnresolvedSrt", true, "srt://x.invalid:9000", NoPort, Unresolved},
    {"UnresolvedUdp", true, "udp://x.invalid:9000", NoPort, Unresolved},
    {"RefusedRtsp", false, "rtsp://127.0.0.1:{port}/camera", ClosedTcp, Refused},
    {"RefusedRtmp", false, "rtmp://127.0.0.1:{port}/live/camera", ClosedTcp, Refused},
    {"RefusedHttp", false, "http://127.0.0.1:{port}/live.ts", ClosedTcp, Refused},
    {"RefusedSrt", false, "srt://127.0.0.1:{port}", ClosedUdp,
     "{address}: Connection refused: no SRT listener on UDP port {port}"},
    {"TimedOutHttp", false, "http://127.0.0.1:{port}/live.ts",
     [](TBadServers &s) { return s.FullPort(); }, "{address}: Connection timed out"},
    {"TimedOutSrt", false, "srt://127.0.0.1:{port}?connect_timeout=1000",
     [](TBadServers &s) { return s.SilentPort(); },
     "{address}: Connection timed out: no SRT answer within 1.0 s"},
    {"RejectedSrt", false, "srt://127.0.0.1:{port}",
     [](TBadServers &s) { return s.SrtListenerPort(); },
     "{address}: the SRT listener rejected the connection (a passphrase, stream id or latency "
     "it does not accept)"},
    {"Rtsp401", false, "rtsp://127.0.0.1:{port}/401/camera", Status, NeedsCredentials},
    {"Rtsp401WithCredentials", false, "rtsp://viewer:wrong@127.0.0.1:{port}/401/camera", Status,
     "{address}: authentication failed: the server refused the user name or password (401 "
     "Unauthorized)"},
    {"Rtsp404", false, "rtsp://127.0.0.1:{port}/404/camera", Status, NoSuchStream},
    {"Http401", false, "http://127.0.0.1:{port}/401/live.ts", Status, NeedsCredentials},
    {"Http403", false, "http://127.0.0.1:{port}/403/live.ts", Status,
     "{address}: access denied: the server forbids this address (403 Forbidden)"},
    {"Http404", false, "http://127.0.0.1:{port}/404/live.ts", Status, NoSuchStream},
};

std::string Filled(std::string text, const std::string &address, int port) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{address}", address},
                             {"{port}", std::to_string(port)}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  return text;
}

class BadAddressTest : public testing::TestWithParam<TBadAddressCase> {};

TEST_P(BadAddressTest, NamesTheCause) {
  const TBadAddressCase &c = GetParam();
  test::PreparePlayback();
  // Before the player, whose threads must resolve inside it; gone after the player.
  std::optional<test::TPrivateDns> dns;
  if (c.PrivateDns) {
    dns.emplace();
    if (!dns->Trouble().empty()) GTEST_SKIP() << dns->Trouble();
  }
  TBadServers servers;
  int port = c.Port(servers);
  ASSERT_GE(port, 0);
  std::string address = Filled(c.Address, "", port);
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  ASSERT_TRUE(player.Open(address, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForOpenFailed(OpenFailsWithinMs));
  EXPECT_EQ(player.LastErrorMessage(), Filled(c.Text, address, port));
  EXPECT_EQ(events.FileOpens, 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BadAddressTest, testing::ValuesIn(BadAddressCases),
                         [](const testing::TestParamInfo<TBadAddressCase> &info) { return info.param.Name; });

} // namespace
} // namespace ziv
