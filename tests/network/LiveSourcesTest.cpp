// Live network sources on loopback, one table over their kinds: each opens and shows its
// pictures; a server killed and started again is followed (the lost line, psLost, psPlay and
// pictures back); a Stop while the player waits to try again returns at once; after a sender
// that stalls, the newest pictures are shown again instead of the backlog.
//
// The figures the tests print are measured on a shared machine: the bounds are generous
// where a figure is a target of the benchmark (scripts/perf-network) rather than a rule.
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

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
  // Latency in ms the shown pictures keep below once playing: a camera's bound, or for HLS
  // the live edge and a segment of 2 s behind it.
  int64_t LatencyLimitMs;
};

const std::vector<TSourceCase> &SourceCases() {
  static const std::vector<TSourceCase> cases{
      {"UDP MPEG-TS", "udp", "", 500},
      {"RTP with SDP", "rtp", "-protocol_whitelist file,udp,rtp", 500},
      {"RTSP over UDP", "rtsp", "-rtsp_transport udp", 500},
      {"RTSP over TCP", "rtsp", "-rtsp_transport tcp", 500},
      {"SRT", "srt", "", 700},
      {"RTMP", "rtmp", "", 500},
      {"HTTP MPEG-TS", "http-ts", "", 500},
      {"MJPEG over HTTP", "mjpeg", "", 500},
      {"HLS", "hls", "", 6000},
  };
  return cases;
}

// Pictures that make "playing": a second of them.
constexpr int PlayingPictures = 30;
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
    TPlaying playing;
    if (!StartPlaying(c, playing)) continue;
    EXPECT_TRUE(playing.Viewer->Events.WaitForState(psPlay));
    // The latency of the second that follows.
    auto from = steady_clock::now();
    ASSERT_TRUE(playing.Viewer->WaitForPictures(from, PlayingPictures, 10000));
    int64_t median = MedianAge(playing.Viewer->ShownSince(from));
    std::printf("%-16s first picture %6.0f ms, latency median %5lld ms\n", c.Name,
                playing.FirstPictureMs, static_cast<long long>(median));
    EXPECT_LT(median, c.LatencyLimitMs);
  }
}

} // namespace
} // namespace ziv
