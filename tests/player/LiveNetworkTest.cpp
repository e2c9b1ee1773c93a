// Live network inputs: which inputs are taken for live ones (RTSP, SRT, RTMP and HTTP MPEG-TS
// from the shared live sources, the others from ffmpeg here), what they get by default (and
// that the host's own options win), and that an MPEG-TS stream over UDP plays at the live
// edge: after a stall of its sender the newest picture shows, the backlog counts as dropped
// and the latency is back where it was.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LiveSource.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {


std::string Loopback(const std::string &scheme, int port, const std::string &path = "") {
  return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

// A process of the test's own that it can stop for a while (SIGSTOP) and let go on.
class TProcess {
public:
  TProcess(const std::vector<std::string> &argv, const std::string &name)
      : pid_(test::StartServer(argv, test::TempDir(name) + "/log")) {}
  ~TProcess() {
    if (stopped_) ::kill(pid_, SIGCONT);
    test::StopServer(pid_);
  }
  TProcess(const TProcess &) = delete;
  TProcess &operator=(const TProcess &) = delete;
  void Stop() { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  void Continue() {
    ::kill(pid_, SIGCONT);
    stopped_ = false;
  }
  bool Running() const { return pid_ > 0; }

private:
  int pid_;
  bool stopped_ = false;
};

// The wall clock's microseconds that a sender's stream time 0 stands for: its pictures and
// sound carry the time they are due at (the sender's start and their place after it), so
// that their latency can be read back, and a backlog is as old as it is.
int64_t Epoch() {
  static const int64_t epoch = (av_gettime() / 1000000 - 10) * 1000000;
  return epoch;
}

// A test picture and tone as a live encoder makes them: x264 with no latency of its own, a
// key frame a second, one slice a picture, AAC, in MPEG-TS. Sent by stream copy, so that a
// sender let go on after a stall sends its backlog faster than it can be shown.
std::string LiveClip() {
  return test::MediaFile(
      "live-network-clip.ts",
      "-f lavfi -i testsrc2=size=640x360:rate=30:duration=30 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 -preset veryfast -tune "
      "zerolatency -g 30 -x264-params slices=1 -pix_fmt yuv420p -c:a aac");
}

// ffmpeg sending the clip in real time, over and over, stamped from the wall clock at its
// start (Epoch).
std::vector<std::string> LiveSender(bool sound, const std::vector<std::string> &output) {
  char offset[32];
  std::snprintf(offset, sizeof offset, "%.3f", (av_gettime() - Epoch()) / 1000000.0);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "warning", "-re",
                                   "-stream_loop", "-1", "-i", LiveClip(), "-c", "copy",
                                   "-output_ts_offset", offset};
  if (!sound) args.push_back("-an");
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

// An MPEG-TS sender over UDP.
std::vector<std::string> UdpSender(const std::string &url) {
  return LiveSender(true, {"-f", "mpegts", "-mpegts_copyts", "1", url + "?pkt_size=1316"});
}

// A UDP address to receive at. Straight from the socket: the library's own receive thread
// (its FIFO) ends in a way the thread sanitizer cannot follow, and the player reads a live
// input as it comes anyway.
std::string UdpReceiver(const std::string &url) { return url + "?fifo_size=0"; }

bool WaitForFile(const std::string &path, const std::string &holding = "") {
  return test::WaitUntil(
      [&] {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return !text.empty() && (holding.empty() || text.find(holding) != std::string::npos);
      },
      20000);
}

// Whether something listens on the TCP port, found without connecting (ffmpeg's -listen 1
// serves the first connection only).
bool WaitForListener(int port) {
  return test::WaitUntil(
      [&] {
        return !test::RunCommand("ss -Hltn 'sport = :" + std::to_string(port) + "'").empty();
      },
      20000);
}

// What the frame hook saw: when each picture was decoded and its timestamp.
struct THookedPictures {
  std::mutex Lock;
  std::atomic<int> Count{0};
  int64_t LastPts = AV_NOPTS_VALUE;
  std::vector<std::pair<int64_t, int64_t>> Stamps; // (wall clock, pts), microseconds
  std::atomic<int64_t> StartTime{0};               // the session's, once it is known

  void Watch(TZIVadaru &player) {
    player.FrameHook = true;
    player.OnFrameHook = [this](TFFBaseComponent *, TPicture &, AVPixelFormat, int, int, int64_t pts) {
      std::lock_guard guard(Lock);
      Count += 1;
      LastPts = pts;
      if (pts != AV_NOPTS_VALUE) Stamps.emplace_back(av_gettime(), pts);
    };
  }
  void Clear() {
    std::lock_guard guard(Lock);
    Stamps.clear();
  }
  // How old the `index`th picture was when decoded, microseconds: its decoding minus its
  // sending (its timestamp on the sender's Epoch).
  int64_t Age(size_t index) {
    auto [wall, pts] = Stamps[index];
    return wall - (Epoch() + StartTime + pts);
  }
  // The median age of the last `count` pictures, in microseconds.
  int64_t RecentLatency(size_t count = 15) {
    std::lock_guard guard(Lock);
    if (Stamps.size() < count) return INT64_MAX;
    std::vector<int64_t> recent;
    for (size_t i = Stamps.size() - count; i < Stamps.size(); ++i) recent.push_back(Age(i));
    std::nth_element(recent.begin(), recent.begin() + count / 2, recent.end());
    return recent[count / 2];
  }
  // The smallest age of any picture so far: the sender's own start counts in every age (it
  // may take a while on a busy machine), the player's lag only above this.
  int64_t LeastAge() {
    std::lock_guard guard(Lock);
    int64_t least = INT64_MAX;
    for (size_t i = 0; i < Stamps.size(); ++i) least = std::min(least, Age(i));
    return least;
  }
  // How far the recent pictures are behind the quickest ever.
  int64_t RecentLag(size_t count = 15) {
    int64_t recent = RecentLatency(count);
    return recent == INT64_MAX ? recent : recent - LeastAge();
  }
  int64_t FirstAge() {
    std::lock_guard guard(Lock);
    return Stamps.empty() ? INT64_MAX : Age(0);
  }
};

class LiveNetworkTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
  }
  // Opens and waits until it plays; the session then.
  TPlaySession *Play(const std::string &url, const std::string &options = "") {
    if (!options.empty() && !player.ParseOptions(options)) return nullptr;
    if (!player.Open(url, 0, false)) return nullptr;
    if (!events.WaitForState(psPlay, ++plays, 30000)) return nullptr;
    return player.Session;
  }
  TZIVadaru player;
  test::TPlayerEvents events{player};
  int plays = 0;
};

TEST_F(LiveNetworkTest, LiveInputsAreToldApartFromFiles) {
  player.DisableAudio = true;
  std::string dir = test::TempDir("live-network-inputs");
  std::string clip = test::MediaFile("live-network-clip.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=4 -c:v libx264 -g 30 -pix_fmt yuv420p");
  std::filesystem::copy_file(clip, dir + "/clip.mp4", std::filesystem::copy_options::overwrite_existing);
  test::RunCommand("ffmpeg -nostdin -loglevel error -y -i " + clip +
                   " -c copy -f hls -hls_time 1 -hls_playlist_type vod " + dir + "/vod.m3u8");
  int httpPort = test::FreeLoopbackPorts(1);
  TProcess http({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir,
                 std::to_string(httpPort)},
                "live-network-http");
  ASSERT_TRUE(test::WaitUntil([&] {
    return test::RunCommand("curl -sf -o /dev/null " + Loopback("http", httpPort, "/clip.mp4") +
                            " && echo up").find("up") != std::string::npos;
  }, 20000));

  TProcess hls(LiveSender(false, {"-f", "hls", "-hls_time", "1", "-hls_list_size", "4",
                                  "-hls_flags", "delete_segments", dir + "/live.m3u8"}),
               "live-network-hls");
  std::string udp = Loopback("udp", test::FreeLoopbackPorts(1));
  TProcess udpSender(UdpSender(udp), "live-network-udp");
  std::string sdp = dir + "/stream.sdp";
  TProcess rtp(LiveSender(false, {"-f", "rtp", "-sdp_file", sdp, Loopback("rtp", test::FreeLoopbackPorts(1))}),
               "live-network-rtp");
  int mjpegPort = test::FreeLoopbackPorts(1);
  TProcess mjpeg({"ffmpeg", "-nostdin", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
                  "testsrc2=size=320x240:rate=30", "-c:v", "mjpeg", "-q:v", "5", "-f", "mpjpeg",
                  "-listen", "1", Loopback("http", mjpegPort, "/cam.mjpg")},
                 "live-network-mjpeg");
  // The kinds whose servers are more than an ffmpeg of the test's own.
  std::vector<std::unique_ptr<test::TLiveSource>> served;
  for (const char *kind : {"rtsp", "srt", "rtmp", "http-ts"}) {
    served.push_back(std::make_unique<test::TLiveSource>(kind));
    ASSERT_TRUE(served.back()->Start()) << kind << ": " << served.back()->Error();
  }
  ASSERT_TRUE(WaitForListener(mjpegPort));
  ASSERT_TRUE(WaitForFile(sdp, "m=video"));
  ASSERT_TRUE(WaitForFile(dir + "/live.m3u8", "live2.ts"));

  struct TCase {
    std::string Input, Options;
    bool Live, Untimed;
  };
  const std::vector<TCase> cases = {
      {clip, "", false, false},
      {Loopback("http", httpPort, "/clip.mp4"), "", false, false},
      {Loopback("http", httpPort, "/vod.m3u8"), "", false, false},
      {UdpReceiver(udp), "", true, false},
      {sdp, "-protocol_whitelist file,udp,rtp", true, false},
      {Loopback("http", httpPort, "/live.m3u8"), "", true, false},
      {Loopback("http", mjpegPort, "/cam.mjpg"), "", true, true},
      {served[0]->Address(), "-rtsp_transport tcp", true, false},
      {served[1]->Address(), "", true, false},
      {served[2]->Address(), "", true, false},
      {served[3]->Address(), "", true, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Input);
    {
      std::lock_guard guard(player.OptionsLock);
      player.Options.Reset();
    }
    TPlaySession *s = Play(c.Input, c.Options);
    ASSERT_NE(s, nullptr) << player.LastErrorMessage();
    EXPECT_EQ(s->LiveNetwork, c.Live);
    EXPECT_EQ(s->LiveTimeline.Untimed(), c.Untimed);
    EXPECT_EQ(s->InfiniteBuffer, c.Live || s->Realtime ? 1 : 0);
    player.Stop(true);
  }
}

TEST_F(LiveNetworkTest, TheHostsOwnOptionsWinOverTheLiveDefaults) {
  std::string udp = Loopback("udp", test::FreeLoopbackPorts(1));
  TProcess sender(UdpSender(udp), "live-network-options");
  player.DisableAudio = true;
  struct TCase {
    std::string Options;
    int64_t AnalyzeDuration;
    int FpsProbeSize;
    bool LowDelay;
  };
  const std::vector<TCase> cases = {
      {"", 200000, 0, true},
      {"-analyzeduration 3000000 -fpsprobesize 7 -flags unaligned", 3000000, 7, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Options);
    {
      std::lock_guard guard(player.OptionsLock);
      player.Options.Reset();
    }
    TPlaySession *s = Play(UdpReceiver(udp), c.Options);
    ASSERT_NE(s, nullptr) << player.LastErrorMessage();
    AVFormatContext *ic = s->FormatContext.get();
    EXPECT_EQ(ic->max_analyze_duration, c.AnalyzeDuration);
    EXPECT_EQ(ic->fps_probe_size, c.FpsProbeSize);
    EXPECT_EQ((s->VideoDecoder.CodecContext->flags & AV_CODEC_FLAG_LOW_DELAY) != 0, c.LowDelay);
    player.Stop(true);
  }
}

TEST_F(LiveNetworkTest, LiveHlsStartsAtItsNewestSegmentAndEndsSoonWhenItsPlaylistStops) {
  std::string dir = test::TempDir("live-network-hls-edge");
  int port = test::FreeLoopbackPorts(1);
  TProcess http({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir,
                 std::to_string(port)},
                "live-network-hls-edge-http");
  TProcess hls(LiveSender(false, {"-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
                                  "-hls_flags", "delete_segments", "-hls_ts_options",
                                  "mpegts_copyts=1", dir + "/live.m3u8"}),
               "live-network-hls-edge");
  ASSERT_TRUE(WaitForFile(dir + "/live.m3u8", "live6.ts"));
  ASSERT_TRUE(WaitForListener(port));
  player.DisableAudio = true;
  THookedPictures hooked;
  hooked.Watch(player);
  // How old the first picture is, in seconds, with the host's options.
  auto firstAge = [&](const std::string &options) -> double {
    {
      std::lock_guard guard(player.OptionsLock);
      player.Options.Reset();
    }
    hooked.Clear();
    TPlaySession *s = Play(Loopback("http", port, "/live.m3u8"), options);
    if (!s) return NAN;
    hooked.StartTime = s->StartTime.load();
    test::WaitUntil([&] { return hooked.FirstAge() != INT64_MAX; }, 20000);
    double age = hooked.FirstAge() / 1e6;
    player.Stop(true);
    return age;
  };
  double fromStart = firstAge("-live_start_index 0");
  double fromEdge = firstAge("");
  std::printf("first picture's age: %.2f s from the newest segment, %.2f s from the oldest\n",
              fromEdge, fromStart);
  // Six segments of a second each lie between the two.
  EXPECT_LT(fromEdge, fromStart - 3.0);

  // A playlist that no longer changes ends the input after a few reloads, not a thousand.
  ASSERT_NE(Play(Loopback("http", port, "/live.m3u8")), nullptr) << player.LastErrorMessage();
  hls.Stop();
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(events.WaitForState(psEnd, 1, 60000));
  std::printf("ended %.1f s after its playlist stopped changing\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
}

TEST_F(LiveNetworkTest, AfterAStallOfItsSenderTheNewestPictureShowsAtTheLiveEdge) {
  std::string udp = Loopback("udp", test::FreeLoopbackPorts(1));
  TProcess sender(UdpSender(udp), "live-network-stall");
  THookedPictures hooked;
  hooked.Watch(player);
  TPlaySession *s = Play(UdpReceiver(udp));
  ASSERT_NE(s, nullptr) << player.LastErrorMessage();
  hooked.StartTime = s->StartTime.load();
  EXPECT_EQ(GetMasterSyncType(*s), int(syncExternal));
  // Waits on the figures it checks: a slow machine only takes longer to get there.
  constexpr int64_t NearTheEdge = 300000;
  ASSERT_TRUE(test::WaitUntil([&] { return hooked.RecentLag() < NearTheEdge; }, 30000))
      << "lag " << hooked.RecentLag();
  int settled = hooked.Count;
  ASSERT_TRUE(test::WaitUntil([&] { return hooked.Count > settled + 90; }, 30000));
  TPlayerStatsSnapshot playing = player.Video.Stats.Snapshot();
  std::printf("first picture %.0f ms; sent to decoded %.0f ms (least %.0f), decoded to shown "
              "%.0f ms (medians)\n",
              playing.OpenToFirstPicture / 1000.0, hooked.RecentLatency(90) / 1000.0,
              hooked.LeastAge() / 1000.0, playing.LatencyMedian / 1000.0);

  sender.Stop();
  test::WaitUntil([] { return false; }, 3000);
  TPlayerStatsSnapshot before = player.Video.Stats.Snapshot();
  int hookedBefore = hooked.Count;
  sender.Continue();
  ASSERT_TRUE(test::WaitUntil([&] {
    return hooked.Count > hookedBefore + 30 && hooked.RecentLag() < NearTheEdge;
  }, 30000)) << "lag " << hooked.RecentLag();
  ASSERT_TRUE(test::WaitUntil([&] { return player.Video.Stats.Snapshot().FramesShown > before.FramesShown + 30; }, 30000));
  TPlayerStatsSnapshot after = player.Video.Stats.Snapshot();
  std::printf("after the stall: latency median %.0f ms (%.0f above the least), %lld dropped\n",
              hooked.RecentLatency() / 1000.0, hooked.RecentLag() / 1000.0,
              (long long)(after.FramesDroppedLate + after.FramesDroppedEarly - before.FramesDroppedLate - before.FramesDroppedEarly));
  EXPECT_GT(after.FramesDroppedLate + after.FramesDroppedEarly,
            before.FramesDroppedLate + before.FramesDroppedEarly)
      << "the backlog counts as dropped";
  // The picture on screen is one of the newest decoded.
  TBitmap *bitmap = nullptr;
  int64_t shown = AV_NOPTS_VALUE;
  ASSERT_TRUE(test::WaitUntil([&] { return player.GetCurrentPicture(bitmap, shown); }));
  int64_t newest;
  {
    std::lock_guard guard(hooked.Lock);
    newest = hooked.LastPts;
  }
  EXPECT_GT(shown, newest - NearTheEdge);
  // The sound caught up by dropping what came late, at once rather than over as long again as
  // the stall (played at the device's pace, the backlog took 6 s): it plays where the pictures
  // are.
  auto inStep = std::chrono::steady_clock::now();
  EXPECT_TRUE(test::WaitUntil([&] {
    double apart = GetClock(s->AudioSyncClock) - GetMasterClock(*s);
    return std::fabs(apart) < 0.25;
  }, 3000)) << "sound " << GetClock(s->AudioSyncClock) - GetMasterClock(*s) << " s off";
  std::printf("sound in step %.0f ms after the pictures\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inStep).count());
  // Positions tell the stream's own time, not the wall clock's.
  EXPECT_NEAR(double(player.Position), double(newest), 5e6);
  player.Stop(true);
}

TEST_F(LiveNetworkTest, MjpegOverHttpIsShownAsItComes) {
  int port = test::FreeLoopbackPorts(1);
  TProcess sender({"ffmpeg", "-nostdin", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
                   "testsrc2=size=320x240:rate=30", "-c:v", "mjpeg", "-q:v", "5", "-f", "mpjpeg",
                   "-listen", "1", Loopback("http", port, "/cam.mjpg")},
                  "live-network-mjpeg-rate");
  THookedPictures hooked;
  hooked.Watch(player);
  ASSERT_TRUE(WaitForListener(port));
  TPlaySession *s = Play(Loopback("http", port, "/cam.mjpg"));
  ASSERT_NE(s, nullptr) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return hooked.Count >= 150; }, 60000));
  std::vector<std::pair<int64_t, int64_t>> seen;
  {
    std::lock_guard guard(hooked.Lock);
    seen = hooked.Stamps;
  }
  // Its made-up timestamps (a guessed 25 a second) would fall behind 30 pictures a second.
  double wall = double(seen.back().first - seen[30].first);
  double stream = double(seen.back().second - seen[30].second);
  EXPECT_NEAR(stream / wall, 1.0, 0.05);
  // Nothing piles up before the decoder.
  EXPECT_TRUE(test::WaitUntil([&] { return s->VideoPackets.PacketCount <= 2; }, 10000))
      << s->VideoPackets.PacketCount << " packets wait";
  player.Stop(true);
}

TEST_F(LiveNetworkTest, PicturesBeforeTheFirstKeyPictureAreNotDecoded) {
  // Joined in the middle of a group of pictures, as every live source is: the decoder is
  // given nothing it cannot decode, so its errors do not fill the log at each open.
  std::string udp = Loopback("udp", test::FreeLoopbackPorts(1));
  TProcess sender(UdpSender(udp), "live-network-key");
  player.DisableAudio = true;
  // Half a group of pictures (30 at 30 a second) after the sender's first key picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  test::TLogCapture log;
  TPlaySession *s = Play(UdpReceiver(udp));
  ASSERT_NE(s, nullptr) << player.LastErrorMessage();
  int demux = int(s->ReadThreadId.load());
  ASSERT_TRUE(test::WaitUntil([&] { return player.Video.Stats.Snapshot().FramesShown > 30; }, 30000));
  int decoderErrors = 0;
  for (const test::TCapturedLine &line : log.Lines())
    if (line.Level <= llError && line.ThreadID != demux && line.Line.find("[h264 @") != std::string::npos)
      ++decoderErrors;
  EXPECT_EQ(decoderErrors, 0);
  player.Stop(true);
}

} // namespace
} // namespace ziv
