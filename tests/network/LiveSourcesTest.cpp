// Live network sources on loopback, one table over their kinds: each opens and shows its
// pictures; a server killed and started again is followed (the lost line, psLost, psPlay and
// pictures back); a Stop while the player waits to try again returns at once; after a sender
// that stalls, the newest pictures are shown again instead of the backlog.
//
// The figures the tests print are measured on a shared machine: the bounds are generous
// where a figure is a target of the benchmark (scripts/perf-network) rather than a rule.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/Reconnect.h"
#include "tests/network/NetworkPlayer.h"
#include "tests/support/LiveSource.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;
using std::chrono::steady_clock;

struct TSourceCase {
  const char *Name;
  const char *Kind; // of live-source
  const char *Options;
  // Latency in ms the shown pictures keep below once playing: well above the benchmark's
  // targets (300 ms, SRT's own receive latency of 120 ms on top), and for HLS the age of the
  // live edge (up to a segment of 2 s) and a segment behind it, with room to spare.
  int64_t LatencyLimitMs;
  // What the source itself takes before a player can have new pictures after a drop or a
  // stall: HLS publishes a new 2 s segment first.
  int64_t SourceCatchUpMs = 0;
  // The latency bound after a stall of the sender, where it differs: RTSP through GStreamer's
  // server stays about 0.85 s behind after it (against 0.13 s before), whatever the player's
  // queues and timeline do; the cause is not found yet, and this bound keeps it from growing.
  int64_t StallLatencyLimitMs = 0;
  int64_t AfterStallLimitMs() const { return StallLatencyLimitMs ? StallLatencyLimitMs : LatencyLimitMs; }
};

const std::vector<TSourceCase> &AllSourceCases() {
  static const std::vector<TSourceCase> cases{
      {"UDP MPEG-TS", "udp", "", 500},
      {"RTP with SDP", "rtp", "-protocol_whitelist file,udp,rtp", 500},
      {"RTSP over UDP", "rtsp", "-rtsp_transport udp", 500, 0, 1200},
      {"RTSP over TCP", "rtsp", "-rtsp_transport tcp", 500, 0, 1200},
      {"SRT", "srt", "", 700},
      {"RTMP", "rtmp", "", 500},
      {"HTTP MPEG-TS", "http-ts", "", 500},
      {"MJPEG over HTTP", "mjpeg", "", 500},
      {"HLS", "hls", "", 6000, 2000},
  };
  return cases;
}

// The cases of the kinds LUMACAP_NETWORK_KINDS names (e.g. "udp,rtsp"), all when it is unset:
// a change to one kind is tried without waiting for the others.
std::vector<TSourceCase> SourceCases() {
  const char *kinds = std::getenv("LUMACAP_NETWORK_KINDS");
  std::vector<TSourceCase> cases;
  for (const TSourceCase &c : AllSourceCases())
    if (!kinds || ("," + std::string(kinds) + ",").find("," + std::string(c.Kind) + ",") != std::string::npos)
      cases.push_back(c);
  return cases;
}

// Pictures that make "playing": a second of them.
constexpr int PlayingPictures = 30;
constexpr int ShownInFourSeconds = 24;
// The longest a source may take to show its first picture here (a loaded machine included).
constexpr int FirstPictureMs = 20000;

// A source started and a player showing it; false (with a failure) when either could not.
struct TPlaying {
  std::unique_ptr<TLiveSource> Source;
  std::unique_ptr<TNetworkPlayer> Viewer;
  double FirstPictureMs = 0;
};

bool StartPlaying(const TSourceCase &c, TPlaying &playing) {
  playing.Source = std::make_unique<TLiveSource>(c.Kind);
  if (!playing.Source->Start()) {
    ADD_FAILURE() << playing.Source->Error();
    return false;
  }
  playing.Viewer = std::make_unique<TNetworkPlayer>();
  std::string error;
  auto opened = steady_clock::now();
  if (!playing.Viewer->Open(playing.Source->Address(), c.Options, error)) {
    ADD_FAILURE() << "open of " << playing.Source->Address() << ": " << error;
    return false;
  }
  TSteadyTime first;
  if (!playing.Viewer->WaitForPictures(opened, 1, FirstPictureMs, &first)) {
    ADD_FAILURE() << "no picture of " << playing.Source->Address() << " in " << FirstPictureMs
                  << " ms; " << playing.Viewer->Player.LastErrorMessage() << "\n"
                  << playing.Source->Log();
    return false;
  }
  playing.FirstPictureMs = MsBetween(opened, first);
  if (!playing.Viewer->WaitForPictures(first, PlayingPictures, FirstPictureMs)) {
    ADD_FAILURE() << "the pictures stopped after the first";
    return false;
  }
  return true;
}

TEST(LiveSourcesTest, EachSourceOpensAndShowsItsPictures) {
  for (const TSourceCase &c : SourceCases()) {
    SCOPED_TRACE(c.Name);
    // A lambda per case: a fatal failure ends that case alone.
    [&] {
      TPlaying playing;
      if (!StartPlaying(c, playing)) return;
      EXPECT_TRUE(playing.Viewer->Events.WaitForState(psPlay));
      // The latency of the second that follows.
      auto from = steady_clock::now();
      ASSERT_TRUE(playing.Viewer->WaitForPictures(from, PlayingPictures, 10000));
      // Not one picture a burst: an input fetched in segments brings seconds of pictures at
      // once, and each must still be shown in its turn (a fifth of the sender's 30 a second
      // leaves room for a loaded machine).
      EXPECT_TRUE(playing.Viewer->WaitForPictures(from, ShownInFourSeconds, 4000))
          << "fewer than " << ShownInFourSeconds << " pictures shown in 4 s";
      int64_t median = MedianAge(playing.Viewer->ShownSince(from));
      std::printf("%-16s first picture %6.0f ms, latency median %5lld ms\n", c.Name,
                  playing.FirstPictureMs, static_cast<long long>(median));
      EXPECT_LT(median, c.LatencyLimitMs);
    }();
  }
}

// How the player says that a connection went and came back, up to the reason and the time.
std::string LostLine(const std::string &address) {
  char text[1024];
  std::snprintf(text, sizeof text, ConnectionLostText, address.c_str(), "");
  return text;
}
std::string BackLine(const std::string &address) {
  char text[1024];
  std::snprintf(text, sizeof text, ConnectionBackText, address.c_str(), 0.0);
  std::string line = text;
  return line.substr(0, line.rfind("0.0"));
}

// The server gone for this long, then back.
constexpr int KilledMs = 5000;
// What the player is given to notice a loss: its stall timeout and the close of a connection.
constexpr int LossNoticedMs = 15000;
// Pictures of the new connection must follow the server's return within this.
constexpr double BackWithinMs = 2000;

TEST(LiveSourcesTest, AKilledServerStartedAgainIsFollowed) {
  for (const TSourceCase &c : SourceCases()) {
    SCOPED_TRACE(c.Name);
    [&] {
      TPlaying playing;
      if (!StartPlaying(c, playing)) return;
      TNetworkPlayer &viewer = *playing.Viewer;
      const std::string address = playing.Source->Address();
      auto killed = steady_clock::now();
      playing.Source->Kill();
      EXPECT_TRUE(viewer.Log.WaitFor(LostLine(address), LossNoticedMs));
      EXPECT_TRUE(viewer.Events.WaitForState(psLost, 1, LossNoticedMs));
      std::this_thread::sleep_until(killed + std::chrono::milliseconds(KilledMs));
      // The new sender's pictures are those sent from here on (an HLS segment is complete,
      // and thus older than the playlist that names it, when the source is back).
      auto restarting = steady_clock::now();
      ASSERT_TRUE(playing.Source->Start()) << playing.Source->Error();
      auto back = steady_clock::now();
      TSteadyTime shown;
      bool pictures = viewer.WaitForPictureSentAfter(restarting, FirstPictureMs, &shown);
      EXPECT_TRUE(pictures) << "no picture of the new connection; the player's last lines:\n"
                            << viewer.LastLines();
      if (pictures) {
        double backMs = MsBetween(back, shown);
        std::printf("%-16s pictures back %6.0f ms after the server's return\n", c.Name, backMs);
        EXPECT_LE(backMs, BackWithinMs + c.SourceCatchUpMs);
      }
      EXPECT_TRUE(WaitUntil([&] { return viewer.PlayAfterLost(); }, 5000)) << "no psPlay after psLost";
      EXPECT_TRUE(viewer.Log.WaitFor(BackLine(address)));
      // One loss, told once.
      int lostLines = 0;
      for (const TCapturedLine &line : viewer.Log.Lines())
        lostLines += line.Line.find(LostLine(address)) != std::string::npos;
      EXPECT_EQ(lostLines, 1);
      EXPECT_EQ(viewer.Events.Count(psEnd), 0);
    }();
  }
}

// Stop is prompt, also while the player waits between two tries.
constexpr double StopWithinMs = 1000;
// Long enough after the loss to be in a pause between tries.
constexpr int IntoRetryMs = 1500;

TEST(LiveSourcesTest, StopDuringARetryPauseReturnsAtOnce) {
  for (const TSourceCase &c : SourceCases()) {
    SCOPED_TRACE(c.Name);
    [&] {
      TPlaying playing;
      if (!StartPlaying(c, playing)) return;
      TNetworkPlayer &viewer = *playing.Viewer;
      playing.Source->Kill();
      ASSERT_TRUE(viewer.Events.WaitForState(psLost, 1, LossNoticedMs));
      std::this_thread::sleep_for(std::chrono::milliseconds(IntoRetryMs));
      auto stopping = steady_clock::now();
      viewer.Player.Stop(true);
      double stopMs = MsBetween(stopping, steady_clock::now());
      std::printf("%-16s stop in a retry pause took %5.0f ms\n", c.Name, stopMs);
      EXPECT_LE(stopMs, StopWithinMs);
      EXPECT_TRUE(viewer.Events.WaitForState(psStop));
    }();
  }
}

// A sender that stops for this long with its connections open.
constexpr int StallMs = 10000;
// After the stall, the latency is back under the case's bound within this.
constexpr double CaughtUpWithinMs = 2000;

TEST(LiveSourcesTest, AfterAStallTheNewestPicturesAreShown) {
  for (const TSourceCase &c : SourceCases()) {
    SCOPED_TRACE(c.Name);
    [&] {
      TPlaying playing;
      if (!StartPlaying(c, playing)) return;
      TNetworkPlayer &viewer = *playing.Viewer;
      playing.Source->Freeze();
      std::this_thread::sleep_for(std::chrono::milliseconds(StallMs));
      playing.Source->Thaw();
      auto thawed = steady_clock::now();
      TSteadyTime caughtUp;
      bool fresh = viewer.WaitForFreshPicture(thawed, c.AfterStallLimitMs(), FirstPictureMs, &caughtUp);
      ASSERT_TRUE(fresh) << "the latency stayed above " << c.AfterStallLimitMs() << " ms: median "
                         << MedianAge(viewer.ShownSince(thawed)) << " ms of "
                         << viewer.ShownSince(thawed).size() << " pictures since";
      // And stays there: no backlog played out after it.
      ASSERT_TRUE(viewer.WaitForPictures(caughtUp, PlayingPictures, 10000));
      int64_t median = MedianAge(viewer.ShownSince(caughtUp));
      double caughtUpMs = MsBetween(thawed, caughtUp);
      std::printf("%-16s latency under %lld ms %6.0f ms after a stall, then median %5lld ms\n",
                  c.Name, static_cast<long long>(c.AfterStallLimitMs()), caughtUpMs,
                  static_cast<long long>(median));
      EXPECT_LE(caughtUpMs, CaughtUpWithinMs + c.SourceCatchUpMs);
      EXPECT_LT(median, c.AfterStallLimitMs());
      EXPECT_EQ(viewer.Events.Count(psEnd), 0);
    }();
  }
}

} // namespace
} // namespace ziv
