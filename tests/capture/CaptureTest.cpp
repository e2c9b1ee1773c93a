// Device lists and the "capture" input format on this machine's real X server, on a sound
// server of each test alone (tests running beside it load and unload sources on theirs), and
// on the media libraries' generators.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "capture/CaptureReader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/support/SourceOutputs.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

const char *NullSinkMonitor = "Monitor of Null Output";
// The second null sink, whose monitor has the same description as the first's.
const char *ExtraSink = "extra";

bool Listed(const std::vector<std::string> &list, const std::string &line) {
  return std::find(list.begin(), list.end(), line) != list.end();
}

class CaptureTest : public testing::Test {
protected:
  void SetUp() override {
    test::LoadPlayerLibraries();
    display = test::EnsureDisplay();
    ASSERT_TRUE(sound.Start()) << sound.Log();
    SetTestSourcesEnabled(true);
  }
  void TearDown() override {
    SetTestSourcesEnabled(false);
    unsetenv("LUMACAP_HIDE_DEVICES");
  }

  struct TContextDeleter {
    // avformat_close_input wants the address of a pointer, which it sets to null. The parameter is
    // a local copy, so taking its address is enough. A unique_ptr does not call its deleter for
    // null.
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
  };
  using TContext = std::unique_ptr<AVFormatContext, TContextDeleter>;

  // Opens an input through the capture format; the interrupt flag stands in for the player's.
  int Open(const std::string &name, TContext &context, const char *options = nullptr) {
    // Allocated here and not by avformat_open_input, because the interrupt callback has to be in
    // place before the open starts, which may itself block.
    AVFormatContext *c = avformat_alloc_context();
    c->interrupt_callback = {[](void *flag) { return int(static_cast<std::atomic<bool> *>(flag)->load()); },
                             &interrupted};
    AVDictionary *dict = nullptr;
    // Splits pairs at spaces and each pair at the equals sign: "video_size=64x48 grab_x=0" becomes
    // two entries.
    if (options) av_dict_parse_string(&dict, options, "=", " ", 0);
    int ret = avformat_open_input(&c, name.c_str(), CaptureInputFormat(), &dict);
    // avformat_open_input leaves the options that nobody used in the dictionary, so it has to be
    // freed after success as well as after failure.
    av_dict_free(&dict);
    // On failure avformat_open_input has already freed the context it was given. Storing null
    // keeps the wrapper from closing it a second time.
    context.reset(ret < 0 ? nullptr : c);
    return ret;
  }

  // Reads until every stream delivered `perStream` packets; checks the wall-clock timing.
  void ReadEach(AVFormatContext *c, int perStream) {
    std::vector<int> counts(c->nb_streams, 0);
    // Starts at the lowest value so that the first timestamp of each stream passes. Later ones may
    // be equal to the one before but never smaller.
    std::vector<int64_t> last(c->nb_streams, INT64_MIN);
    AVPacket *packet = av_packet_alloc();
    auto done = [&] {
      return std::all_of(counts.begin(), counts.end(), [&](int n) { return n >= perStream; });
    };
    // The limit turns a stream that never delivers into a failed check at the end, even while
    // another stream keeps the reads going.
    for (int reads = 0; !done() && reads < 2000; ++reads) {
      ASSERT_EQ(av_read_frame(c, packet), 0);
      int i = packet->stream_index;
      ++counts[i];
      EXPECT_GE(packet->pts, last[i]) << "stream " << i;
      last[i] = packet->pts;
      // Timestamps are the wall clock's, in microseconds.
      EXPECT_LT(std::llabs(packet->pts - av_gettime()), 2000000) << "stream " << i;
      // Each successful read hands over a reference to the packet's data, which has to be released
      // before the packet is used again.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_TRUE(done());
  }

  std::string SinkMonitor() const { return sound.SinkName() + ".monitor"; }

  test::TOwnSoundServer sound{test::NullSinkName};
  std::string display;
  // Atomic because another thread sets it while the reading thread polls it through the callback.
  // GoogleTest builds a new fixture object for each test, so it starts out false every time.
  std::atomic<bool> interrupted{false};
};

TEST(CaptureName, SplitsAtTheAudioPart) {
  // The split happens at ":audio=", not at the first colon, so "Screen :0.0" stays whole. An audio
  // part alone is valid, but "audio=" without a name is not, and both outputs are empty for the
  // invalid inputs here.
  const struct {
    const char *Input, *Video, *Audio;
    bool Valid;
  } cases[] = {
      {"video=Cam:audio=Mic", "Cam", "Mic", true},
      {"video=Screen :0.0:audio=Monitor of X", "Screen :0.0", "Monitor of X", true},
      {"video=Screen :1", "Screen :1", "", true},
      {"audio=Mic: USB", "", "Mic: USB", true},
      {"audio=", "", "", false},
      {"camera=X", "", "", false},
      {"", "", "", false},
  };
  for (const auto &c : cases) {
    TCaptureName name;
    EXPECT_EQ(ParseCaptureName(c.Input, name), c.Valid) << c.Input;
    EXPECT_EQ(name.Video, c.Video) << c.Input;
    EXPECT_EQ(name.Audio, c.Audio) << c.Input;
  }
}

TEST_F(CaptureTest, ListsTheScreenTheSoundSourcesAndTheTestDevices) {
  std::vector<std::string> video, audio;
  EXPECT_TRUE(EnumerateCaptureDevices(video, 0, true));
  EXPECT_TRUE(EnumerateCaptureDevices(audio, 1, false));
  EXPECT_TRUE(Listed(video, "video=Screen " + display));
  EXPECT_EQ(video.back(), "video=Test Pattern");
  EXPECT_EQ(audio, (std::vector<std::string>{NullSinkMonitor, TestToneName}));

  // The list is appended to, not replaced.
  size_t before = audio.size();
  EnumerateCaptureDevices(audio, 1, false);
  EXPECT_EQ(audio.size(), 2 * before);

  EXPECT_FALSE(EnumerateCaptureDevices(video, 2, true));
}

TEST_F(CaptureTest, AMachineWithoutDevicesHasEmptyLists) {
  setenv("LUMACAP_HIDE_DEVICES", "1", 1);
  // SetUp turned the test sources on, so they are switched off here as well as hiding the real
  // devices. An empty list then makes the call return false.
  SetTestSourcesEnabled(false);
  std::vector<std::string> list;
  EXPECT_FALSE(EnumerateCaptureDevices(list, 0, true));
  EXPECT_FALSE(EnumerateCaptureDevices(list, 1, true));
  EXPECT_TRUE(list.empty());
}

TEST_F(CaptureTest, TestDevicesOpenAsOneInputOnTheWallClock) {
  TContext c;
  ASSERT_EQ(Open("video=Test Pattern:audio=Test Tone", c, "video_size=320x240"), 0);
  ASSERT_EQ(c->nb_streams, 2u);
  EXPECT_EQ(c->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(c->streams[0]->codecpar->width, 320);
  // No frame rate was asked for, so this is the default of the test pattern. Thirty is exact in a
  // double, which makes the plain comparison valid.
  EXPECT_EQ(av_q2d(c->streams[0]->avg_frame_rate), 30.0);
  EXPECT_EQ(c->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(c->streams[1]->codecpar->sample_rate, 48000);
  ReadEach(c.get(), 10);
}

TEST_F(CaptureTest, TheScreenAndTheSoundServerAreCaptured) {
  // The screen's name holds a ':' and still opens.
  TContext c;
  ASSERT_EQ(Open("video=Screen " + display + ":audio=" + NullSinkMonitor, c), 0);
  ASSERT_EQ(c->nb_streams, 2u);
  // Without a video_size option the whole screen is captured, so these numbers are the size of the
  // test run's display.
  EXPECT_EQ(c->streams[0]->codecpar->width, 1280);
  EXPECT_EQ(c->streams[0]->codecpar->height, 720);
  ReadEach(c.get(), 3);
}

// A region of the screen, with or without the pointer; a region off the screen or a corner
// that is no number fails the open.
TEST_F(CaptureTest, AScreenRegionIsCapturedAtItsSize) {
  // The screen is 1280 pixels wide. A region 320 wide at x = 1200 would end at 1520 and fails, as
  // does a corner at -5. The last case fails on its option value, since draw_mouse is a switch and
  // 2 is neither off nor on.
  const struct {
    const char *Options;
    int Width, Height; // 0: the open fails
  } cases[] = {
      {"video_size=320x200 grab_x=100 grab_y=50", 320, 200},
      {"video_size=64x48 grab_x=0 grab_y=0 draw_mouse=0", 64, 48},
      {"video_size=320x200 grab_x=1200 grab_y=0", 0, 0},
      {"video_size=320x200 grab_x=-5", 0, 0},
      {"draw_mouse=2", 0, 0},
  };
  for (const auto &c : cases) {
    TContext context;
    int ret = Open("video=Screen " + display, context, c.Options);
    if (c.Width == 0) {
      EXPECT_LT(ret, 0) << c.Options;
      continue;
    }
    ASSERT_EQ(ret, 0) << c.Options;
    EXPECT_EQ(context->streams[0]->codecpar->width, c.Width) << c.Options;
    EXPECT_EQ(context->streams[0]->codecpar->height, c.Height) << c.Options;
    ReadEach(context.get(), 2);
  }
}

TEST_F(CaptureTest, UnknownOrBadNamesFailTheOpen) {
  // A well-formed name without a matching device gives ENODEV, while text that names no device at
  // all gives EINVAL. In the second case the video device exists, yet the missing audio device
  // fails the whole open.
  const struct {
    const char *Name;
    int Code;
    const char *Logged; // the line that tells the user which device and why
  } cases[] = {
      {"video=No Such Camera", AVERROR(ENODEV), "Video device \"No Such Camera\" not found"},
      {"video=Test Pattern:audio=No Such Microphone", AVERROR(ENODEV),
       "Audio device \"No Such Microphone\" not found"},
      {"microphone", AVERROR(EINVAL), "Capture input \"microphone\" names no device"},
  };
  // Created before the first open so that no line is missed, and kept across all cases.
  test::TLogCapture log;
  for (const auto &k : cases) {
    TContext c;
    EXPECT_EQ(Open(k.Name, c), k.Code) << k.Name;
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(log.WaitFor(k.Logged)) << k.Logged;
  }
}

// Two sources of one description, as two identical microphones: both listed, the second
// with a number after its name, each known by its source name.
TEST_F(CaptureTest, TwoDevicesOfOneNameAreBothListedWithTheirOwnIdentities) {
  test::RunCommand(std::string("pactl load-module module-null-sink sink_name=") + ExtraSink);
  std::vector<TCaptureDevice> audio = ListCaptureDevices(ccAudio);
  const struct {
    std::string Name, Id, Label;
  } expected[] = {
      {NullSinkMonitor, SinkMonitor(), NullSinkMonitor},
      {NullSinkMonitor, std::string(ExtraSink) + ".monitor", std::string(NullSinkMonitor) + " (2)"},
      {TestToneName, TestToneName, TestToneName},
  };
  ASSERT_EQ(audio.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].Id);
    EXPECT_EQ(audio[i].Name, expected[i].Name);
    EXPECT_EQ(audio[i].Id, expected[i].Id);
    EXPECT_EQ(audio[i].Label, expected[i].Label);
  }
  // The lines of the enumeration keep the friendly names, one per device.
  std::vector<std::string> lines;
  EnumerateCaptureDevices(lines, ccAudio, true);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("audio=") + NullSinkMonitor), 2);
}

// Each form of a name opens the device it means: a friendly name the first of that name (as
// always), an identity or a label the one it names; a name of none fails and says so.
TEST_F(CaptureTest, EachFormOfANameOpensTheDeviceItNames) {
  test::RunCommand(std::string("pactl load-module module-null-sink sink_name=") + ExtraSink);
  std::string extra = std::string(ExtraSink) + ".monitor";
  const struct {
    std::string Input;
    std::string Source; // empty: the open fails
    std::string Logged;
  } cases[] = {
      {std::string("audio=") + NullSinkMonitor, SinkMonitor(), ""},
      {"audio=" + SinkMonitor(), SinkMonitor(), ""},
      {"audio=" + extra, extra, ""},
      {std::string("audio=") + NullSinkMonitor + " (2)", extra, ""},
      {"video=Test Pattern:audio=" + extra, extra, ""},
      {"audio=other.monitor", "", "Audio device \"other.monitor\" not found"},
      {std::string("audio=") + NullSinkMonitor + " (3)", "", "Audio device \"Monitor of Null Output (3)\" not found"},
  };
  test::TLogCapture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Input);
    TContext context;
    int ret = Open(c.Input, context);
    if (c.Source.empty()) {
      EXPECT_EQ(ret, AVERROR(ENODEV));
      EXPECT_TRUE(log.WaitFor(c.Logged)) << c.Logged;
      continue;
    }
    ASSERT_EQ(ret, 0);
    ReadEach(context.get(), 2);
    // Only this stream records: the one of the case before has gone with its input.
    EXPECT_TRUE(test::WaitUntil([&] { return test::RecordedSources() == std::vector<std::string>{c.Source}; }, 10000))
        << "recording from: " << testing::PrintToString(test::RecordedSources());
    context.reset();
    EXPECT_TRUE(test::WaitUntil([&] { return test::RecordedSources().empty(); }, 10000));
  }
}

// A camera is known by udev's link to its node, which stays when the nodes are numbered in
// another order; without one, by its node.
TEST(CameraIdentity, IsTheLinkToTheNodeOrTheNode) {
  namespace fs = std::filesystem;
  std::string dev = test::TempDir("camera-nodes");
  fs::create_directories(dev + "/v4l/by-id");
  for (const char *node : {"video0", "video1", "video2"}) std::ofstream(dev + "/" + node) << "";
  fs::create_symlink("../../video2", dev + "/v4l/by-id/usb-Maker_Cam_A1-video-index0");
  fs::create_symlink("../../video0", dev + "/v4l/by-id/usb-Maker_Cam_B2-video-index0");
  const struct {
    std::string Node, Folder, Id;
  } cases[] = {
      {dev + "/video2", dev + "/v4l/by-id", dev + "/v4l/by-id/usb-Maker_Cam_A1-video-index0"},
      {dev + "/video0", dev + "/v4l/by-id", dev + "/v4l/by-id/usb-Maker_Cam_B2-video-index0"},
      {dev + "/video1", dev + "/v4l/by-id", dev + "/video1"},
      {dev + "/video2", dev + "/no-such-folder", dev + "/video2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Node + " in " + c.Folder);
    EXPECT_EQ(CameraIdentity(c.Node, c.Folder), c.Id);
  }
}

TEST_F(CaptureTest, AnInterruptEndsAWaitingRead) {
  TContext c;
  // A video-only input read faster than it produces: every read waits for the next picture.
  ASSERT_EQ(Open("video=Test Pattern", c, "framerate=1"), 0);
  AVPacket *packet = av_packet_alloc();
  // Takes the first picture out of the way. At one frame per second the next is about a second
  // off, so the second read is still waiting when the flag is set after 100 ms.
  ASSERT_EQ(av_read_frame(c.get(), packet), 0);
  av_packet_unref(packet);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    interrupted = true;
  });
  auto start = std::chrono::steady_clock::now();
  int ret = av_read_frame(c.get(), packet);
  auto waited = std::chrono::steady_clock::now() - start;
  stopper.join();
  av_packet_free(&packet);
  // AVERROR_EXIT marks a read that was ended by the callback, which separates it from a device
  // error or the end of the input.
  EXPECT_EQ(ret, AVERROR_EXIT);
  // The waiting time is printed and not checked, since it depends on how busy the machine is.
  std::printf("read interrupted after %lld ms\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
}

} // namespace
} // namespace ziv
