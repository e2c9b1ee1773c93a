// Colours of YUV pictures on the screen: bars of known colours, made by ffmpeg with the
// BT.601 or BT.709 matrix in limited or full range and tagged so, are shown in a host window
// by each render driver and read back from the X server.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

// Four bars of 80x240, left to right; mid-tones, so that a wrong matrix or range shows
// instead of being clipped away.
constexpr TRGBColor BarColours[4] = {{192, 64, 64}, {64, 192, 64}, {64, 64, 192}, {128, 128, 128}};
// What 8-bit YUV and the renderers' arithmetic leave of a colour.
constexpr int ColourTolerance = 3;

struct TTagging {
  const char *Name;
  const char *Matrix; // the scale filter's out_color_matrix
  const char *Range;  // tv (limited) or pc (full)
  const char *Space;  // the tag
};

constexpr TTagging Taggings[] = {
    {"bt601-limited", "bt601", "tv", "smpte170m"},
    {"bt709-limited", "bt709", "tv", "bt709"},
    {"bt601-full", "bt601", "pc", "smpte170m"},
};

std::string BarsClip(const TTagging &t) {
  std::string graph;
  for (int i = 0; i < 4; ++i) {
    char source[96];
    std::snprintf(source, sizeof source, "color=c=0x%02X%02X%02X:s=80x240:r=25:d=0.04[b%d];",
                  BarColours[i].R, BarColours[i].G, BarColours[i].B, i);
    graph += source;
  }
  // Made in RGB, then turned into YUV by the matrix and range named.
  graph += std::string("[b0][b1][b2][b3]hstack=inputs=4,format=rgb24,scale=out_color_matrix=") +
           t.Matrix + ":out_range=" + t.Range + ":flags=accurate_rnd,format=yuv420p";
  return MediaFile(std::string("colour-bars-") + t.Name + ".mkv",
                   "-filter_complex '" + graph + "' -c:v ffv1 -colorspace " + t.Space +
                       " -color_range " + t.Range);
}

// The picture in another YUV layout, its values and tags unchanged.
TAVFramePtr Repacked(const AVFrame *source, AVPixelFormat format) {
  if (source->format == format) return TAVFramePtr(av_frame_clone(source));
  TAVFramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = source->width;
  frame->height = source->height;
  frame->sample_aspect_ratio = source->sample_aspect_ratio;
  frame->colorspace = source->colorspace;
  frame->color_range = source->color_range;
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  SwsContext *sws = sws_getContext(source->width, source->height, AVPixelFormat(source->format),
                                   frame->width, frame->height, format, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  if (sws) {
    sws_scale(sws, source->data, source->linesize, 0, source->height, frame->data, frame->linesize);
    sws_freeContext(sws);
  }
  return frame;
}

class ColourSpaceTest : public TVideoScreenTest {
protected:
  void TearDown() override {
    player.reset();
    ::unsetenv("SDL_RENDER_DRIVER");
  }
};

TEST_F(ColourSpaceTest, TaggedPicturesShowTheirOwnColours) {
  std::vector<TAVFramePtr> pictures;
  for (const TTagging &t : Taggings) {
    std::vector<TAVFramePtr> decoded = DecodeVideo(BarsClip(t), 1);
    ASSERT_EQ(decoded.size(), 1u) << t.Name;
    pictures.push_back(std::move(decoded[0]));
  }
  EXPECT_EQ(pictures[1]->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(pictures[2]->color_range, AVCOL_RANGE_JPEG);
  for (const char *driver : {"software", "opengl"}) {
    ::setenv("SDL_RENDER_DRIVER", driver, 1);
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422}) {
      // One player for all taggings: the texture of one must not colour the next.
      TPlaySession *s = Prepare();
      ASSERT_NE(s, nullptr);
      for (size_t k = 0; k < pictures.size(); ++k) {
        std::string what = std::string(driver) + ", " + av_get_pix_fmt_name(format) + ", " +
                           Taggings[k].Name;
        ShowNow(*s, Repacked(pictures[k].get(), format).get());
        TScreenshot shot = Screenshot(host->Handle());
        // 320x240 in 640x360: 480x360 in the middle, each bar 120 wide.
        for (int bar = 0; bar < 4; ++bar) {
          TRGBColor got = shot.Mean(80 + 120 * bar + 52, 172, 16, 16);
          EXPECT_TRUE(Near(got, BarColours[bar], ColourTolerance))
              << what << ": bar " << bar << " is " << ToString(got) << ", made as "
              << ToString(BarColours[bar]);
        }
      }
      player.reset();
    }
  }
}

} // namespace
} // namespace ziv
