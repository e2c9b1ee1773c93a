// The "pipewire" input format against a PipeWire of each test alone, read from fake cameras
// (GStreamer's test picture as a camera node) and from a producer of the test's own.
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <memory>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "binding/AVCodecStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/SwScaleStubs.h"
#include "capture/PipeWireInput.h"
#include "log/FFLog.h"
#include "player/engine/EngineHandles.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnPipeWire.h"
#include "tests/support/PipeWireProducer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

struct TContextDeleter {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using TContext = std::unique_ptr<AVFormatContext, TContextDeleter>;

// A picture as the player would see it: decoded and turned into RGB.
struct TDecoded {
  int Width = 0, Height = 0;
  TRGBColor Centre{};
};

class PipeWireInputTest : public testing::Test {
protected:
  void SetUp() override {
    test::LoadPlayerLibraries();
    // A short name: the servers' sockets lie below it.
    pipewire = std::make_unique<test::TOwnPipeWire>("pwin");
    ASSERT_TRUE(pipewire->Start()) << pipewire->Error();
  }

  int Open(const std::string &url, TContext &context, const char *options = nullptr) {
    AVFormatContext *c = avformat_alloc_context();
    c->interrupt_callback = {[](void *flag) { return int(static_cast<std::atomic<bool> *>(flag)->load()); },
                             &interrupted};
    AVDictionary *dict = nullptr;
    if (options) av_dict_parse_string(&dict, options, "=", " ", 0);
    int ret = avformat_open_input(&c, url.c_str(), PipeWireInputFormat(), &dict);
    av_dict_free(&dict);
    context.reset(ret < 0 ? nullptr : c);
    return ret;
  }

  // Decodes the packet with the stream's decoder and converts it to RGB.
  TDecoded Decode(AVFormatContext *c, AVPacket *packet) {
    TDecoded result;
    const AVCodecParameters *par = c->streams[0]->codecpar;
    TCodecContextPtr codec(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    avcodec_parameters_to_context(codec.get(), par);
    EXPECT_EQ(avcodec_open2(codec.get(), nullptr, nullptr), 0);
    TAVFramePtr frame(av_frame_alloc());
    EXPECT_EQ(avcodec_send_packet(codec.get(), packet), 0);
    avcodec_send_packet(codec.get(), nullptr);
    if (avcodec_receive_frame(codec.get(), frame.get()) < 0) {
      ADD_FAILURE() << "the picture does not decode";
      return result;
    }
    result.Width = frame->width;
    result.Height = frame->height;
    uint8_t *rgb[4] = {};
    int lines[4] = {};
    av_image_alloc(rgb, lines, frame->width, frame->height, AV_PIX_FMT_RGB24, 1);
    SwsContext *sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                     frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgb, lines);
    sws_freeContext(sws);
    const uint8_t *p = rgb[0] + (frame->height / 2) * lines[0] + (frame->width / 2) * 3;
    result.Centre = {p[0], p[1], p[2]};
    av_freep(&rgb[0]);
    return result;
  }

  std::unique_ptr<test::TOwnPipeWire> pipewire;
  std::atomic<bool> interrupted{false};
};

// Each format a camera may give opens, and its pictures have the camera's size and colour.
TEST_F(PipeWireInputTest, EachFormatDeliversItsPictures) {
  struct TCase {
    const char *Format; // the camera's
    int Width, Height;
    AVCodecID Codec;
    AVPixelFormat Pixel;
  };
  const TCase cases[] = {
      {"YUY2", 640, 480, AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_YUYV422},
      {"NV12", 320, 240, AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_NV12},
      {"I420", 322, 242, AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_YUV420P},
      {"BGRx", 320, 180, AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_BGR0},
      {"RGBx", 160, 120, AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_RGB0},
      {"BGRA", 176, 144, AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_BGRA},
      {"MJPG", 320, 240, AV_CODEC_ID_MJPEG, AV_PIX_FMT_NONE},
  };
  constexpr uint32_t Colour = 0x2080c0;
  constexpr TRGBColor Expected{0x20, 0x80, 0xc0};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Format);
    test::TFakeCamera camera("cam", "Fake Cam", {.Format = c.Format, .Width = c.Width, .Height = c.Height,
                                                  .SolidColour = Colour});
    ASSERT_TRUE(camera.Start()) << camera.Error();
    TContext context;
    ASSERT_EQ(Open("cam", context), 0);
    ASSERT_EQ(context->nb_streams, 1u);
    const AVStream *stream = context->streams[0];
    EXPECT_EQ(stream->codecpar->codec_id, c.Codec);
    EXPECT_EQ(stream->codecpar->width, c.Width);
    EXPECT_EQ(stream->codecpar->height, c.Height);
    if (c.Pixel != AV_PIX_FMT_NONE) {
      EXPECT_EQ(stream->codecpar->format, c.Pixel);
    }
    EXPECT_EQ(av_q2d(stream->avg_frame_rate), 30.0);
    TAVPacketPtr packet(av_packet_alloc());
    int64_t last = 0;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(av_read_frame(context.get(), packet.get()), 0);
      // Stamped with the wall clock, in microseconds, in order.
      EXPECT_GT(packet->pts, last);
      EXPECT_LE(packet->pts, av_gettime());
      EXPECT_GT(packet->pts, av_gettime() - 1000000);
      last = packet->pts;
      TDecoded picture = Decode(context.get(), packet.get());
      EXPECT_EQ(picture.Width, c.Width);
      EXPECT_EQ(picture.Height, c.Height);
      EXPECT_TRUE(test::Near(picture.Centre, Expected, 12)) << test::ToString(picture.Centre);
      av_packet_unref(packet.get());
    }
  }
}

// Each way of naming a node opens it, and a name or a mode it cannot meet fails the open with
// what was asked and of which node.
TEST_F(PipeWireInputTest, EachNameAndModeOpensOrSaysWhy) {
  test::TFakeCamera camera("cam", "Fake Cam", {.Format = "YUY2", .Width = 320, .Height = 240});
  ASSERT_TRUE(camera.Start()) << camera.Error();
  std::string serial = camera.Serial(), id = camera.Id();
  ASSERT_FALSE(serial.empty());
  const struct {
    std::string Url;
    const char *Options;
    int Code;
    std::string Logged; // for a failure
  } cases[] = {
      {"cam", nullptr, 0, ""},
      {serial, nullptr, 0, ""},
      {id, nullptr, 0, ""},
      {"cam", "video_size=320x240 framerate=30 pixel_format=yuyv422", 0, ""},
      {"nocam", nullptr, AVERROR(ENODEV), "\"nocam\" is not in the PipeWire graph"},
      {"cam", "video_size=1280x720", AVERROR(EINVAL), "the PipeWire node \"cam\" offers no 1280x720"},
      {"cam", "framerate=60 pixel_format=nv12", AVERROR(EINVAL),
       "the PipeWire node \"cam\" offers no 60 fps, nv12"},
      {"cam", "pixel_format=mjpeg", AVERROR(EINVAL), "the PipeWire node \"cam\" offers no mjpeg"},
      {"cam", "pixel_format=gray", AVERROR(EINVAL), "pixel_format \"gray\" is none of bgr0, rgb0"},
      {"cam", "video_size=big", AVERROR(EINVAL), "invalid video_size \"big\""},
      {"", nullptr, AVERROR(EINVAL), "The PipeWire input names no node"},
  };
  test::TLogCapture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Url + " " + (c.Options ? c.Options : ""));
    TContext context;
    ASSERT_EQ(Open(c.Url, context, c.Options), c.Code);
    if (c.Code < 0) {
      EXPECT_TRUE(log.WaitFor(c.Logged)) << c.Logged;
      continue;
    }
    TAVPacketPtr packet(av_packet_alloc());
    ASSERT_EQ(av_read_frame(context.get(), packet.get()), 0);
    EXPECT_EQ(Decode(context.get(), packet.get()).Width, 320);
  }
}

// A node that offers a new size (a window being cast that is resized) goes on delivering, in
// the new size, on the same input; the stream keeps the size it started with.
TEST_F(PipeWireInputTest, ASizeChangeFlowsOnWithoutARestart) {
  test::TPipeWireProducer producer("window", 320, 240);
  ASSERT_TRUE(producer.Start()) << producer.Error();
  TContext context;
  ASSERT_EQ(Open("window", context), 0);
  TAVPacketPtr packet(av_packet_alloc());
  auto next = [&] {
    EXPECT_EQ(av_read_frame(context.get(), packet.get()), 0);
    TDecoded picture = Decode(context.get(), packet.get());
    av_packet_unref(packet.get());
    return picture;
  };
  TDecoded first = next();
  EXPECT_EQ(first.Width, 320);
  EXPECT_EQ(first.Height, 240);
  producer.Resize(400, 300);
  TDecoded picture = next();
  for (int reads = 0; picture.Width != 400 && reads < 300; ++reads) picture = next();
  EXPECT_EQ(picture.Width, 400);
  EXPECT_EQ(picture.Height, 300);
  // The pictures go on after the change, each later than the one before.
  int number = test::TPipeWireProducer::NumberOf(picture.Centre.R, picture.Centre.G);
  for (int i = 0; i < 5; ++i) {
    TDecoded later = next();
    EXPECT_EQ(later.Width, 400);
    int laterNumber = test::TPipeWireProducer::NumberOf(later.Centre.R, later.Centre.G);
    EXPECT_GT(laterNumber, number);
    number = laterNumber;
  }
  EXPECT_EQ(context->streams[0]->codecpar->width, 320);
  EXPECT_EQ(context->streams[0]->codecpar->height, 240);
}

// A node that stalls and then sends a burst while the reader is busy leaves the reader no
// backlog: its next picture is the newest, and a warning line counts those skipped.
TEST_F(PipeWireInputTest, AStallAndABurstLeaveOnlyTheNewestPicture) {
  test::TPipeWireProducer producer("burster", 160, 120);
  ASSERT_TRUE(producer.Start()) << producer.Error();
  TContext context;
  ASSERT_EQ(Open("burster", context), 0);
  TAVPacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_read_frame(context.get(), packet.get()), 0);
  av_packet_unref(packet.get());
  test::TLogCapture log;
  producer.Stall();
  constexpr int BurstLength = 20;
  producer.Burst(BurstLength);
  int newest = producer.Sent() - 1;
  // The last pictures of the burst may still be on their way (in the producer's four buffers,
  // one a cycle), and newer ones follow; none of the burst's older ones waits for the reader.
  int number = -1, reads = 0;
  while (number < newest && reads < BurstLength) {
    ASSERT_EQ(av_read_frame(context.get(), packet.get()), 0);
    TDecoded picture = Decode(context.get(), packet.get());
    av_packet_unref(packet.get());
    number = test::TPipeWireProducer::NumberOf(picture.Centre.R, picture.Centre.G);
    ++reads;
  }
  EXPECT_GE(number, newest);
  EXPECT_LE(reads, 5);
  EXPECT_TRUE(log.WaitFor("pictures of the PipeWire node \"burster\" skipped"));
}

// A node that goes away (a camera unplugged) ends the input with an error that says so; when
// it is back, it opens again.
TEST_F(PipeWireInputTest, ANodeThatGoesAwayEndsTheInputAndOpensWhenBack) {
  test::TFakeCamera camera("cam", "Fake Cam", {.Width = 320, .Height = 240});
  ASSERT_TRUE(camera.Start()) << camera.Error();
  test::TLogCapture log;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TContext context;
    ASSERT_EQ(Open("cam", context), 0);
    TAVPacketPtr packet(av_packet_alloc());
    ASSERT_EQ(av_read_frame(context.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    camera.Stop();
    int ret = 0;
    // What was captured before the end still comes; then the end, and no wait for more.
    for (int reads = 0; ret == 0 && reads < 100; ++reads) {
      ret = av_read_frame(context.get(), packet.get());
      av_packet_unref(packet.get());
    }
    EXPECT_EQ(ret, AVERROR(ENODEV));
    EXPECT_TRUE(log.WaitFor("the PipeWire node \"cam\" went away"));
    ASSERT_TRUE(camera.Start()) << camera.Error();
  }
}

// Without a PipeWire to reach, the open fails at once with a text that says so.
TEST_F(PipeWireInputTest, WithoutPipeWireTheOpenFailsAndSaysWhy) {
  test::TFakeCamera camera("cam", "Fake Cam");
  ASSERT_TRUE(camera.Start()) << camera.Error();
  camera.Stop();
  pipewire->Stop();
  test::TLogCapture log;
  TContext context;
  int ret = Open("cam", context);
  EXPECT_LT(ret, 0);
  EXPECT_NE(ret, AVERROR_EXIT);
  EXPECT_TRUE(log.WaitFor("PipeWire is not running or cannot be reached"));
}

// While the session manager does not link the reader to its node (busy, or hanging), the open
// waits for a format: a Stop ends the wait, the time limit ends it with a text, and a link
// made during the wait opens the node.
TEST_F(PipeWireInputTest, TheWaitForAFormatEndsWithAStopTheTimeLimitOrTheLink) {
  test::TFakeCamera camera("cam", "Fake Cam", {.Width = 320, .Height = 240});
  ASSERT_TRUE(camera.Start()) << camera.Error();
  int manager = test::PipeWireClientPid("WirePlumber");
  ASSERT_GT(manager, 0);
  // pw-cli waits for a frozen session manager: nothing below asks it.
  test::TFrozenProcess frozen(manager);
  TLogLevel level = GetLogger()->LogLevel();
  GetLogger()->SetLogLevel(llVerbose);
  test::TLogCapture log;
  const struct {
    const char *What;
    int Code;
  } cases[] = {{"stop", AVERROR_EXIT}, {"time limit", AVERROR(ETIMEDOUT)}, {"link", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    interrupted = false;
    log.Clear();
    TContext context;
    std::atomic<int> ret{1};
    std::jthread open([&] { ret = Open("cam", context); });
    EXPECT_TRUE(log.WaitFor("waiting for the PipeWire node \"cam\" to agree on a picture format", 15000));
    if (c.Code == AVERROR_EXIT) interrupted = true;
    if (c.Code == 0) frozen.Thaw();
    open.join();
    EXPECT_EQ(ret, c.Code);
    if (c.Code == AVERROR(ETIMEDOUT)) {
      EXPECT_TRUE(log.WaitFor("the PipeWire node \"cam\" agreed on no picture format within 10 s"));
    }
  }
  GetLogger()->SetLogLevel(level);
}

// Through the capture input, as the viewer and zivplay open a listed camera: the pictures keep
// their capture times on the wall clock, and a node that changes its size while it is played
// and recorded goes on in both, the recording in the size it started with.
TEST_F(PipeWireInputTest, AResizedNodePlaysAndRecordsOnThroughTheCaptureInput) {
  test::TPipeWireProducer producer("window", 320, 240);
  ASSERT_TRUE(producer.Start()) << producer.Error();
  std::string file = test::TempDir("pipewire-record") + "/window.mkv";
  std::string output;
  int status = -1;
  std::jthread play([&] {
    output = test::RunCommand(std::string(LUMACAP_BINARY_DIR) +
                                  "/tools/zivplay --no-display --no-audio --duration 4 --stats --record " + file +
                                  " --format capture video=window 2>&1",
                              &status);
  });
  ASSERT_TRUE(test::WaitUntil([] { return !test::PipeWireNodeProperty(CaptureNodeName, "id").empty(); }, 15000));
  int before = producer.Sent();
  ASSERT_TRUE(test::WaitUntil([&] { return producer.Sent() >= before + 10; }, 15000));
  int atResize = producer.Sent();
  producer.Resize(400, 300);
  play.join();
  EXPECT_EQ(status, 0) << output;
  // The node stayed: the input did not end at the change.
  EXPECT_EQ(output.find("went away"), std::string::npos) << output;
  std::string probe = test::RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
                                       "stream=width,height,nb_read_frames -of csv=p=0 " + file + " 2>&1");
  int width = 0, height = 0, frames = 0;
  ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d", &width, &height, &frames), 3) << probe;
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  // More pictures than were sent before the change: those after it were recorded too.
  EXPECT_GT(frames, atResize + 10) << probe << output;
}

} // namespace
} // namespace ziv
