// The filter graphs: pictures turned upright by their display rotation and converted to the
// display's format, whole pictures for the software renderer, the user's filter descriptions,
// and audio through the audio graph with AudioFilters.
#include <gtest/gtest.h>

#include "player/engine/FilterGraphs.h"
#include "player/window/SDL2Stubs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

struct TRotationCase {
  int Degrees;
  std::vector<std::string> Inserted; // instance names, from the source on
  bool Swapped;                      // width and height exchanged
};

bool HasFilter(const AVFilterGraph *graph, const std::string &name) {
  for (unsigned i = 0; i < graph->nb_filters; ++i)
    if (name == graph->filters[i]->name) return true;
  return false;
}

class VideoGraphTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    session = player.OpenSession();
    ASSERT_NE(session, nullptr);
  }
  // A picture of a file of the given size, and the session set to its stream, which is given
  // a display matrix turning it by `degrees` clockwise.
  TAVFramePtr Picture(int width, int height, int degrees) {
    char name[64], args[256];
    std::snprintf(name, sizeof name, "picture-%dx%d.mov", width, height);
    std::snprintf(args, sizeof args,
                  "-f lavfi -i testsrc=size=%dx%d:rate=5:duration=0.4 -c:v rawvideo -pix_fmt rgb24",
                  width, height);
    test::TOpenedStream s = test::OpenStream(test::MediaFile(name, args), AVMEDIA_TYPE_VIDEO);
    if (degrees) {
      uint8_t *matrix = av_stream_new_side_data(s.Stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
      EXPECT_NE(matrix, nullptr);
      // The matrix turns counterclockwise.
      av_display_rotation_set(reinterpret_cast<int32_t *>(matrix), -degrees);
    }
    TAVFramePtr frame(av_frame_alloc());
    TAVPacketPtr pkt(av_packet_alloc());
    while (av_read_frame(s.Format.get(), pkt.get()) >= 0) {
      bool ours = pkt->stream_index == s.StreamIndex;
      if (ours) avcodec_send_packet(s.Codec.get(), pkt.get());
      av_packet_unref(pkt.get());
      if (ours && avcodec_receive_frame(s.Codec.get(), frame.get()) >= 0) break;
    }
    session->VideoSt = s.Stream;
    session->FormatContext = std::move(s.Format);
    return frame;
  }
  // Builds the graph for the picture and pulls the picture through it.
  TAVFramePtr Filter(const AVFrame *picture, const std::string &filters = "") {
    graph.reset(avfilter_graph_alloc());
    EXPECT_EQ(ConfigureVideoFilters(player, graph.get(), *session, picture, filters), 0);
    TAVFramePtr in(av_frame_clone(picture)), out(av_frame_alloc());
    EXPECT_GE(av_buffersrc_add_frame(session->InVideoFilter, in.get()), 0);
    EXPECT_GE(av_buffersink_get_frame_flags(session->OutVideoFilter, out.get(), 0), 0);
    return out;
  }
  test::TTestPlayer player;
  TPlaySession *session = nullptr;
  TFilterGraphPtr graph;
};

TEST_F(VideoGraphTest, PicturesAreTurnedUprightAndConvertedForTheDisplay) {
  const TRotationCase cases[] = {
      {0, {}, false},
      {90, {"ffplay_transpose"}, true},
      {180, {"ffplay_vflip", "ffplay_hflip"}, false},
      {270, {"ffplay_transpose"}, true},
  };
  for (const TRotationCase &c : cases) {
    SCOPED_TRACE(c.Degrees);
    TAVFramePtr picture = Picture(64, 48, c.Degrees);
    ASSERT_EQ(picture->format, AV_PIX_FMT_RGB24);
    TAVFramePtr out = Filter(picture.get());
    EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(out->width, c.Swapped ? 48 : 64);
    EXPECT_EQ(out->height, c.Swapped ? 64 : 48);
    for (const std::string &name : c.Inserted) EXPECT_TRUE(HasFilter(graph.get(), name)) << name;
    EXPECT_EQ(HasFilter(graph.get(), "ffplay_transpose"), c.Swapped);
  }
}

TEST_F(VideoGraphTest, TheSoftwareRendererGetsEveryColumn) {
  SDL_SetHint("SDL_RENDER_DRIVER", "software");
  for (int width : {640, 642}) {
    TAVFramePtr out = Filter(Picture(width, 48, 0).get());
    EXPECT_EQ(out->width, width);
    EXPECT_FALSE(HasFilter(graph.get(), "ffplay_crop"));
  }
  SDL_SetHint("SDL_RENDER_DRIVER", "");
}

TEST_F(VideoGraphTest, TheUsersFiltersRunBetweenSourceAndSink) {
  test::TLogCapture log;
  TAVFramePtr out = Filter(Picture(64, 48, 0).get(), "scale=32:24,hflip");
  EXPECT_EQ(out->width, 32);
  EXPECT_EQ(out->height, 24);
  EXPECT_TRUE(log.WaitFor("Parse filters: scale=32:24,hflip"));
  // The parsed filters come first in the graph's list.
  EXPECT_STREQ(graph->filters[0]->filter->name, "scale");
}

TEST(AudioGraphTest, AudioFiltersChangeWhatIsPlayed) {
  test::PreparePlayback();
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  player.AudioFilters = "volume=0.5";
  player.AudioHook = true;
  events.CollectSamples = true;
  ASSERT_TRUE(player.Open(test::SineFile("wav", "-c:a pcm_s16le", 1.0), 0, false));
  ASSERT_TRUE(events.WaitForState(psEnd, 1, 10000));
  std::vector<int16_t> samples = events.Samples();
  ASSERT_GT(samples.size(), 40000u);
  constexpr double SineRms = 32768.0 / 8 / 1.41421356;
  EXPECT_NEAR(test::Rms(samples, 0, samples.size()), SineRms / 2, SineRms * 0.02);
  EXPECT_TRUE(log.WaitFor("Parse afilters: volume=0.5"));
}

} // namespace
} // namespace ziv
