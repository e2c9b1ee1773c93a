// A live network input that drops comes back by itself: an HTTP MPEG-TS source (ffmpeg as the
// server) killed, or stalled, and started again on the same port.
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "player/engine/Reconnect.h"
#include "tests/support/LiveSource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using TSteadyClock = std::chrono::steady_clock;


// ffmpeg serving a live MPEG-TS stream (pictures and sound, in real time) over HTTP to one
// client; started again on the same port after a kill.
class THttpTsSource {
public:
  THttpTsSource() : port_(test::FreeLoopbackPorts(1)), folder_(test::TempDir("reconnect-source")) {
    Url = "http://127.0.0.1:" + std::to_string(port_) + "/live.ts";
  }
  ~THttpTsSource() { Kill(); }
  // Waits until it listens: a probe would be the one client it serves.
  void Start(const std::string &videoCodec = "libx264") {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-re", "-f", "lavfi", "-i",
                                     "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=440", "-c:v", videoCodec, "-g", "25"};
    if (videoCodec == "libx264")
      argv.insert(argv.end(), {"-preset", "ultrafast", "-tune", "zerolatency"});
    argv.insert(argv.end(), {"-c:a", "mp2", "-f", "mpegts", "-listen", "1", Url});
    pid_ = test::StartServer(argv, folder_ + "/ffmpeg" + std::to_string(++starts_) + ".log");
    ASSERT_GT(pid_, 0);
    std::string probe = "ss -Hltn 'sport = :" + std::to_string(port_) + "' | grep -q LISTEN";
    ASSERT_TRUE(test::WaitUntil([&] {
      int status = 1;
      test::RunCommand(probe, &status);
      return status == 0;
    }, 20000)) << "the source does not listen";
  }
  void Kill() {
    test::StopServer(pid_, SIGKILL);
    pid_ = -1;
  }
  void Freeze() { ::kill(pid_, SIGSTOP); }
  std::string Url;

private:
  int port_;
  std::string folder_;
  int pid_ = -1;
  int starts_ = 0;
};

int CountLines(const test::TLogCapture &log, const std::string &text) {
  auto lines = log.Lines();
  return int(std::count_if(lines.begin(), lines.end(),
                           [&](const test::TCapturedLine &l) { return l.Text.find(text) != std::string::npos; }));
}

std::string LinesWith(const test::TLogCapture &log, const std::string &text) {
  std::string found;
  for (const auto &line : log.Lines())
    if (line.Text.find(text) != std::string::npos) found += line.Text + "\n";
  return found;
}

class ReconnectTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
    player.HostPictureFormat = THostPictureFormat::YUV420P;
    player.OnHostPicture = [this](TFFBaseComponent *, std::shared_ptr<const THostPicture> p) {
      if (p->NewPicture) pictures += 1;
    };
    player.Reconnect = true;
    player.StallTimeout = 1000;
  }
  void OpenSource() {
    ASSERT_NO_FATAL_FAILURE(source.Start());
    int plays = events.Count(psPlay);
    ASSERT_TRUE(player.Open(source.Url, 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay, plays + 1, 30000)) << player.LastErrorMessage();
    TPlaySession *s = player.Session;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->LiveNetwork, 1);
    ASSERT_TRUE(test::WaitUntil([&] { return pictures >= 10; }, 20000));
  }
  std::string LostLine() const { return "connection to " + source.Url + " lost: "; }
  std::string BackLine() const { return "connection to " + source.Url + " back after "; }

  test::TLogCapture log;
  THttpTsSource source;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  std::atomic<int> pictures{0};
};

TEST_F(ReconnectTest, DroppedSourceComesBack) {
  struct TCase {
    const char *Name;
    bool Stall;               // frozen (SIGSTOP) rather than killed
    const char *Reason;       // what the lost line says
    const char *RestartCodec; // of the source started again
    bool Back;                // false: it cannot be mapped and the input ends
  };
  const TCase cases[] = {
      {"server killed", false, "End of file", "libx264", true},
      {"sender stalled past StallTimeout", true, "no packet for ", "libx264", true},
      {"back with another codec", false, "End of file", "mpeg4", false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    pictures = 0;
    int losses = events.Count(psLost), ends = events.Count(psEnd);
    ASSERT_NO_FATAL_FAILURE(OpenSource());
    int plays = events.Count(psPlay);
    if (c.Stall)
      source.Freeze();
    else
      source.Kill();
    ASSERT_TRUE(events.WaitForState(psLost, losses + 1, 20000));
    ASSERT_TRUE(log.WaitFor(LostLine() + c.Reason)) << LinesWith(log, LostLine());
    source.Kill();
    ASSERT_NO_FATAL_FAILURE(source.Start(c.RestartCodec));
    if (c.Back) {
      ASSERT_TRUE(events.WaitForState(psPlay, plays + 1, 30000));
      EXPECT_TRUE(log.WaitFor(BackLine()));
      int before = pictures;
      EXPECT_TRUE(test::WaitUntil([&] { return pictures >= before + 10; }, 20000));
      EXPECT_EQ(events.Count(psEnd), ends);
    } else {
      EXPECT_TRUE(log.WaitFor("cannot be played on", 30000));
      EXPECT_TRUE(events.WaitForState(psEnd, ends + 1, 20000));
      EXPECT_EQ(events.Count(psPlay), plays);
    }
    log.Sync();
    EXPECT_EQ(CountLines(log, LostLine()), 1);
    EXPECT_EQ(events.Count(psLost), losses + 1);
    player.Stop(true);
    source.Kill();
    log.Clear();
  }
}

// A stop while the engine waits between two tries returns at once, not at the pause's end;
// the tries themselves come seldom (the failed ones are folded into one line).
TEST_F(ReconnectTest, StopDuringRetryPauseReturnsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenSource());
  source.Kill();
  ASSERT_TRUE(events.WaitForState(psLost, 1, 20000));
  auto lost = TSteadyClock::now();
  ASSERT_TRUE(log.WaitFor("reconnect try failed: "));
  // Late enough for a pause of more than a second; a refused try takes no time.
  const int64_t sinceLossUs = 12000000;
  test::WaitUntil([] { return false; }, int(sinceLossUs / 1000));
  int64_t pauseUs = ReconnectPause(sinceLossUs);
  auto stopAt = TSteadyClock::now();
  player.Stop(true);
  auto stopUs =
      std::chrono::duration_cast<std::chrono::microseconds>(TSteadyClock::now() - stopAt).count();
  EXPECT_LT(stopUs, pauseUs / 2) << "the pause was " << pauseUs << " us";
  log.Sync();
  int tries = 0;
  const std::string tried = "reconnect try failed: ";
  for (const auto &line : log.Lines()) {
    if (line.Text.find(tried) == std::string::npos) continue;
    size_t repeated = line.Text.find(" (repeated ");
    tries += repeated == std::string::npos ? 1 : std::atoi(line.Text.c_str() + repeated + 11);
  }
  double seconds = std::chrono::duration<double>(stopAt - lost).count();
  EXPECT_GE(tries, 2);
  // At most one try per first pause.
  EXPECT_LE(tries, int(seconds / (FirstReconnectPauseUs / 1e6)) + 1);
  EXPECT_EQ(events.Count(psEnd), 0);
}

// With Reconnect off the input ends as any input does.
TEST_F(ReconnectTest, WithoutReconnectTheInputEnds) {
  player.Reconnect = false;
  ASSERT_NO_FATAL_FAILURE(OpenSource());
  source.Kill();
  EXPECT_TRUE(events.WaitForState(psEnd, 1, 20000));
  log.Sync();
  EXPECT_EQ(events.Count(psLost), 0);
  EXPECT_EQ(CountLines(log, LostLine()), 0);
}

// A recording running across a reconnect is one file on one timeline.
TEST_F(ReconnectTest, RecordingAcrossReconnectIsOneFile) {
  std::string file = test::TempDir("reconnect-record") + "/across.ts";
  ASSERT_NO_FATAL_FAILURE(OpenSource());
  ASSERT_TRUE(player.StartRecording(file)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return player.RecordFigures().Pictures >= 25; }, 20000));
  source.Kill();
  ASSERT_TRUE(events.WaitForState(psLost, 1, 20000));
  ASSERT_NO_FATAL_FAILURE(source.Start());
  ASSERT_TRUE(events.WaitForState(psPlay, 2, 30000));
  int64_t before = player.RecordFigures().Pictures;
  ASSERT_TRUE(test::WaitUntil([&] { return player.RecordFigures().Pictures >= before + 25; }, 20000));
  player.StopRecording();
  ASSERT_TRUE(test::WaitUntil([&] { return !player.Recording(); }, 20000));

  int status = 1;
  std::string errors = test::RunCommand("ffmpeg -v error -i '" + file + "' -f null - 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "");
  std::string dts = test::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 '" + file + "'",
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream in(dts);
  std::vector<int64_t> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::stoll(line));
  ASSERT_GE(times.size(), 50u);
  int64_t widest = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    ASSERT_GT(times[i], times[i - 1]) << "packet " << i;
    widest = std::max(widest, times[i] - times[i - 1]);
  }
  // No jump of the outage's length either: the timeline goes on (90 kHz ticks).
  EXPECT_LT(widest, 90000) << "a gap of " << widest / 90000.0 << " s";
}

// Each kind of live source, its server killed for 5 s and started again on the same ports:
// connections are opened again, RTP from an SDP reads on where it listens.
TEST(ReconnectKindsTest, EachKindComesBackAfterItsServerWasKilled) {
  test::PreparePlayback();
  struct TCase {
    const char *Kind;
    const char *Options;
    // Read straight from the UDP socket: the library's own receive thread ends in a way the
    // thread sanitizer cannot follow.
    const char *AddressSuffix;
  };
  const TCase cases[] = {{"udp", "", "?fifo_size=0"}, {"rtp", "-protocol_whitelist file,udp,rtp", ""},
                         {"rtsp", "", ""}, {"srt", "", ""}, {"rtmp", "", ""}, {"http-ts", "", ""},
                         {"mjpeg", "", ""}, {"hls", "", ""}};
  for (const TCase &c : cases) {
    std::string kind = c.Kind;
    SCOPED_TRACE(kind);
    test::TLogCapture log;
    TZIVadaru player;
    test::TPlayerEvents events{player};
    std::atomic<int> pictures{0};
    player.SetAudioDriver("pulseaudio");
    player.HostPictureFormat = THostPictureFormat::YUV420P;
    player.OnHostPicture = [&](TFFBaseComponent *, std::shared_ptr<const THostPicture> p) {
      if (p->NewPicture) pictures += 1;
    };
    player.Reconnect = true;
    if (*c.Options) ASSERT_TRUE(player.ParseOptions(c.Options)) << player.LastErrorMessage();
    test::TLiveSource source(kind);
    ASSERT_TRUE(source.Start()) << source.Error();
    std::string address = source.Address() + c.AddressSuffix;
    ASSERT_TRUE(player.Open(address, 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay, 1, 30000)) << player.LastErrorMessage();
    ASSERT_TRUE(test::WaitUntil([&] { return pictures >= 10; }, 20000));
    source.Kill();
    EXPECT_TRUE(events.WaitForState(psLost, 1, 20000));
    test::WaitUntil([] { return false; }, 5000);
    ASSERT_TRUE(source.Start()) << source.Error();
    EXPECT_TRUE(events.WaitForState(psPlay, 2, 30000)) << LinesWith(log, "connection to");
    int before = pictures;
    EXPECT_TRUE(test::WaitUntil([&] { return pictures >= before + 10; }, 20000));
    log.Sync();
    EXPECT_EQ(CountLines(log, "connection to " + address + " lost: "), 1);
    EXPECT_EQ(CountLines(log, "connection to " + address + " back after "), 1);
    EXPECT_EQ(events.Count(psEnd), 0);
    player.Stop(true);
  }
}

// RTSP whose UDP stops arriving (a rule drops the datagrams) is asked for TCP and comes
// back over it. In a network namespace of the test's own, so that the rule reaches nothing
// else; its loopback is the source's and the player's alone.
TEST(ReconnectRtspTest, UdpThatDeliversNothingFallsBackToTcp) {
  test::PreparePlayback();
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace of its own here";
  int status = 1;
  test::RunCommand("ip link set lo up", &status);
  ASSERT_EQ(status, 0);
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  std::atomic<int> pictures{0};
  player.SetAudioDriver("pulseaudio");
  player.HostPictureFormat = THostPictureFormat::YUV420P;
  player.OnHostPicture = [&](TFFBaseComponent *, std::shared_ptr<const THostPicture> p) {
    if (p->NewPicture) pictures += 1;
  };
  player.Reconnect = true;
  player.StallTimeout = 1000;
  test::TLiveSource source("rtsp");
  ASSERT_TRUE(source.Start()) << source.Error();
  ASSERT_TRUE(player.Open(source.Address(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay, 1, 30000)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return pictures >= 10; }, 20000));
  // Every datagram but the server's own feed, which comes over UDP too.
  test::RunCommand("nft add table inet reconnect && "
                   "nft add chain inet reconnect input '{ type filter hook input priority 0; }' && "
                   "nft add rule inet reconnect input udp dport != " +
                       std::to_string(source.Port() + 1) + " drop",
                   &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(events.WaitForState(psLost, 1, 20000));
  EXPECT_TRUE(events.WaitForState(psPlay, 2, 60000)) << LinesWith(log, "");
  int before = pictures;
  EXPECT_TRUE(test::WaitUntil([&] { return pictures >= before + 10; }, 20000));
  log.Sync();
  // Asked for by the engine, or by the library's own wait for UDP within a try.
  EXPECT_TRUE(log.Contains("nothing arrived over UDP") || log.Contains("retrying with TCP"))
      << LinesWith(log, "");
  player.Stop(true);
}

} // namespace
} // namespace ziv
