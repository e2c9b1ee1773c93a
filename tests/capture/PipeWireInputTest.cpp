// The "pipewire" input format against a PipeWire of each test alone, read from fake cameras
// (GStreamer's test picture as a camera node) and from a producer of the test's own.
#include <atomic>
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
#include "player/engine/EngineHandles.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnPipeWire.h"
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
    pipewire = std::make_unique<test::TOwnPipeWire>(testing::UnitTest::GetInstance()->current_test_info()->name());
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

} // namespace
} // namespace ziv
