// Picture presentation: the display rectangle and its AspectRatio rule, the texture formats,
// the hook timestamp, and real clips shown in a host window: shape, turned and bottom-up
// pictures, every mapped format and the converted ones.
#include <cmath>

#include <gtest/gtest.h>

#include "player/Presentation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

struct TRectCase {
  const char *What;
  int AreaW, AreaH, PicW, PicH;
  AVRational Sar;
  double Aspect;
  SDL_Rect Expected;
};

TEST(PresentationRect, FollowsTheShapeRules) {
  test::LoadPlayerLibraries();
  const TRectCase cases[] = {
      {"own shape, bars left and right", 640, 360, 320, 240, {1, 1}, 0, {80, 0, 480, 360}},
      {"forced to the area's shape", 640, 360, 320, 240, {1, 1}, 640.0 / 360, {0, 0, 640, 360}},
      {"forced 2:1, bars above and below", 640, 360, 320, 240, {1, 1}, 2.0, {0, 20, 640, 320}},
      {"sample aspect 2:1 widens", 640, 360, 320, 240, {2, 1}, 0, {0, 60, 640, 240}},
      {"unknown sample aspect is square", 640, 480, 320, 240, {0, 1}, 0, {0, 0, 640, 480}},
      {"a 1x1 area still gets 1x1", 1, 1, 320, 240, {1, 1}, 0, {0, 0, 1, 1}},
      {"odd widths are made even", 101, 100, 100, 100, {1, 1}, 0, {0, 0, 100, 100}},
      {"no picture size: square", 300, 200, 0, 0, {1, 1}, 0, {50, 0, 200, 200}},
  };
  for (const TRectCase &c : cases) {
    SDL_Rect r = CalculateDisplayRect(0, 0, c.AreaW, c.AreaH, c.PicW, c.PicH, c.Sar, c.Aspect);
    EXPECT_EQ(r.x, c.Expected.x) << c.What;
    EXPECT_EQ(r.y, c.Expected.y) << c.What;
    EXPECT_EQ(r.w, c.Expected.w) << c.What;
    EXPECT_EQ(r.h, c.Expected.h) << c.What;
  }
  SDL_Rect shifted = CalculateDisplayRect(10, 20, 640, 360, 320, 240, {1, 1}, 0);
  EXPECT_EQ(shifted.x, 90);
  EXPECT_EQ(shifted.y, 20);
}

TEST(PresentationRect, HookTimestampOfPicturesWithoutPtsIsNoPts) {
  const struct {
    double Pts;
    int64_t Start, Expected;
  } cases[] = {
      {1.5, 0, 1500000},
      {1.5, 500000, 1000000},
      {0.0000004, 0, 0},
      {NAN, 0, AV_NOPTS_VALUE},
      {NAN, 500000, AV_NOPTS_VALUE},
      {INFINITY, 0, AV_NOPTS_VALUE},
      {1e300, 0, AV_NOPTS_VALUE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HookTimestamp(c.Pts, c.Start), c.Expected) << c.Pts << " from " << c.Start;
}

TEST(PresentationRect, TextureFormatsAndBlending) {
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_YUV420P), Uint32(SDL_PIXELFORMAT_IYUV));
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_BGRA), Uint32(SDL_PIXELFORMAT_ARGB8888));
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_UYVY422), Uint32(SDL_PIXELFORMAT_UYVY));
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_YUV444P), Uint32(SDL_PIXELFORMAT_UNKNOWN));
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_NV12), Uint32(SDL_PIXELFORMAT_UNKNOWN));
  int blended = 0;
  for (const TTextureFormat &entry : TextureFormatMap)
    blended += TextureBlendModeOf(entry.Format) == SDL_BLENDMODE_BLEND;
  EXPECT_EQ(blended, 4);
  EXPECT_EQ(TextureBlendModeOf(AV_PIX_FMT_RGBA), SDL_BLENDMODE_BLEND);
  EXPECT_EQ(TextureBlendModeOf(AV_PIX_FMT_RGB24), SDL_BLENDMODE_NONE);
}

TEST(PresentationRect, YUVConversionModeFollowsRangeAndColourSpace) {
  test::LoadPlayerLibraries();
  TAVFramePtr frame(av_frame_alloc());
  const struct {
    AVPixelFormat Format;
    AVColorRange Range;
    AVColorSpace Space;
    SDL_YUV_CONVERSION_MODE Expected;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_JPEG},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_BT709},
      {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, SDL_YUV_CONVERSION_BT601},
      {AV_PIX_FMT_UYVY422, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_BT470BG, SDL_YUV_CONVERSION_BT601},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, SDL_YUV_CONVERSION_AUTOMATIC},
      {AV_PIX_FMT_RGB24, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_AUTOMATIC},
  };
  for (const auto &c : cases) {
    frame->format = c.Format;
    frame->color_range = c.Range;
    frame->colorspace = c.Space;
    EXPECT_EQ(YUVConversionModeOf(frame.get()), c.Expected) << av_get_pix_fmt_name(c.Format);
  }
}

// --- Clips shown in a host window --------------------------------------------------------------

class PresentationTest : public testing::Test {
protected:
  void SetUp() override { test::StartX11SDL(); }

  // Plays the clip through the graph's filters into a host window of that size and waits for
  // the first picture.
  void Play(const std::string &clip, const std::string &filters, int width = 640, int height = 360) {
    host = std::make_unique<test::THostWindow>(width, height);
    player = std::make_unique<test::TVideoTestPlayer>();
    TVideoOutput &out = player->Output;
    out.Settings.BackgroundColor.Set(Background);
    out.Hooks.BuildVideoGraph = test::TestVideoGraph(filters);
    out.Stats.MarkOpen(av_gettime_relative());
    out.SetScreenHandle(host->Handle());
    test::TVideoClip loaded = test::LoadVideoClip(*player, clip);
    ASSERT_NE(loaded.Session, nullptr);
    test::StartVideoClip(*player, loaded);
    ASSERT_TRUE(TPlayThread::Launch(*player));
    ASSERT_TRUE(test::WaitUntil([&] { return out.Stats.Snapshot().FramesShown >= 2; }));
  }

  // The four quarters of the picture in rect, in the order top left, top right, bottom left,
  // bottom right, sampled a quarter of the way into each.
  void ExpectQuarters(const test::TScreenshot &shot, SDL_Rect r, const TRGBColor (&colors)[4],
                      const std::string &what) {
    const int xs[2] = {r.x + r.w / 4, r.x + 3 * r.w / 4};
    const int ys[2] = {r.y + r.h / 4, r.y + 3 * r.h / 4};
    for (int i = 0; i < 4; ++i) {
      TRGBColor got = shot.At(xs[i % 2], ys[i / 2]);
      EXPECT_TRUE(test::Near(got, colors[i]))
          << what << ": quarter " << i << " is " << test::ToString(got) << ", wanted "
          << test::ToString(colors[i]);
    }
  }

  static constexpr TRGBColor Background{0, 64, 0};
  static constexpr TRGBColor Upright[4] = {test::Red, test::Lime, test::Blue, test::Gray};
  std::unique_ptr<test::THostWindow> host;
  std::unique_ptr<test::TVideoTestPlayer> player;
};

TEST_F(PresentationTest, PictureIsCentredInItsShapeWithBackgroundBars) {
  Play(test::QuarterClip("present-quarters.mkv"), "");
  test::TScreenshot shot = test::Screenshot(host->Handle());
  ASSERT_EQ(shot.Width, 640);
  ExpectQuarters(shot, {80, 0, 480, 360}, Upright, "own shape");
  EXPECT_EQ(shot.Count(0, 0, 78, 360, Background, 8), 78 * 360) << "left bar";
  EXPECT_EQ(shot.Count(562, 0, 78, 360, Background, 8), 78 * 360) << "right bar";
}

} // namespace
} // namespace ziv
