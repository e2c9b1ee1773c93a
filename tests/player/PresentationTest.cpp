// Picture presentation: the display rectangle and its AspectRatio rule, the texture formats,
// the hook timestamp, and real clips shown in a host window: shape, turned and bottom-up
// pictures, every mapped format and the converted ones.
#include <cmath>

#include <gtest/gtest.h>

#include "options/FFmpegOpt.h"
#include "player/video/PictureColour.h"
#include "player/video/Presentation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

// One row of the display rectangle test. Aspect 0 asks for the picture's own shape, made from
// PicW, PicH and Sar; a positive Aspect replaces that shape. What names the row in a failure
// message.
struct TRectCase {
  const char *What;
  int AreaW, AreaH, PicW, PicH;
  AVRational Sar;
  double Aspect;
  SDL_Rect Expected;
};

TEST(PresentationRect, FollowsTheShapeRules) {
  test::LoadPlayerLibraries();
  // The largest rectangle of the wanted shape is centred in the area. In the first row 320x240 is
  // 4:3, so 360 rows give 480 columns and x is (640 - 480) / 2 = 80. With Sar 2:1 the shape is
  // 640:240; at full height it would need 960 columns, so the width limits it to 640x240 and y is
  // (360 - 240) / 2 = 60.
  const TRectCase cases[] = {
      {"own shape, bars left and right", 640, 360, 320, 240, {1, 1}, 0, {80, 0, 480, 360}},
      {"forced to the area's shape", 640, 360, 320, 240, {1, 1}, 640.0 / 360, {0, 0, 640, 360}},
      {"forced 2:1, bars above and below", 640, 360, 320, 240, {1, 1}, 2.0, {0, 20, 640, 320}},
      {"sample aspect 2:1 widens", 640, 360, 320, 240, {2, 1}, 0, {0, 60, 640, 240}},
      {"unknown sample aspect is square", 640, 480, 320, 240, {0, 1}, 0, {0, 0, 640, 480}},
      {"a 1x1 area still gets 1x1", 1, 1, 320, 240, {1, 1}, 0, {0, 0, 1, 1}},
      {"a narrower picture is not widened", 101, 100, 100, 100, {1, 1}, 0, {0, 0, 100, 100}},
      {"an odd size shown at its own size", 317, 239, 317, 239, {1, 1}, 0, {0, 0, 317, 239}},
      {"no picture size: square", 300, 200, 0, 0, {1, 1}, 0, {50, 0, 200, 200}},
  };
  for (const TRectCase &c : cases) {
    SDL_Rect r = CalculateDisplayRect(0, 0, c.AreaW, c.AreaH, c.PicW, c.PicH, c.Sar, c.Aspect);
    EXPECT_EQ(r.x, c.Expected.x) << c.What;
    EXPECT_EQ(r.y, c.Expected.y) << c.What;
    EXPECT_EQ(r.w, c.Expected.w) << c.What;
    EXPECT_EQ(r.h, c.Expected.h) << c.What;
  }
  // The area's corner is added to the centring offset: x is 10 + 80 and y is 20 + 0. The rows
  // above start at 0,0 and would not notice a lost offset.
  SDL_Rect shifted = CalculateDisplayRect(10, 20, 640, 360, 320, 240, {1, 1}, 0);
  EXPECT_EQ(shifted.x, 90);
  EXPECT_EQ(shifted.y, 20);
}

TEST(PresentationRect, HookTimestampOfPicturesWithoutPtsIsNoPts) {
  // Pts is in seconds, Start and the result in microseconds: 1.5 s from a start of 500000 gives
  // 1500000 - 500000 = 1000000. NaN, infinity and 1e300 have no int64_t value, so they must come
  // out as AV_NOPTS_VALUE and not reach a plain cast.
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
  // FFmpeg names the bytes in memory order, SDL names the packed 32-bit value from its top byte
  // down. On a little-endian machine the bytes B, G, R, A are therefore ARGB8888.
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_BGRA), Uint32(SDL_PIXELFORMAT_ARGB8888));
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_UYVY422), Uint32(SDL_PIXELFORMAT_UYVY));
  // A format without an entry of its own gives UNKNOWN. That does not mean it cannot be shown: the
  // colour test at the end shows YUV444P and NV12 pictures too.
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_YUV444P), Uint32(SDL_PIXELFORMAT_UNKNOWN));
  EXPECT_EQ(TextureFormatOf(AV_PIX_FMT_NV12), Uint32(SDL_PIXELFORMAT_UNKNOWN));
  int blended = 0;
  // Each comparison adds 0 or 1, so the sum is the number of mapped formats drawn with blending. A
  // new entry in TextureFormatMap that blends changes the expected 4.
  for (const TTextureFormat &entry : TextureFormatMap)
    blended += TextureBlendModeOf(entry.Format) == SDL_BLENDMODE_BLEND;
  EXPECT_EQ(blended, 4);
  EXPECT_EQ(TextureBlendModeOf(AV_PIX_FMT_RGBA), SDL_BLENDMODE_BLEND);
  EXPECT_EQ(TextureBlendModeOf(AV_PIX_FMT_RGB24), SDL_BLENDMODE_NONE);
}

TEST(PresentationRect, SDLIsToldTheMatrixAndRangeItCanShow) {
  test::LoadPlayerLibraries();
  // No picture buffer is allocated, since the answers have to come from the frame's description
  // alone. The loop sets the same five fields for each row, so nothing carries over from the row
  // before.
  TAVFramePtr frame(av_frame_alloc());
  // Shown and KeptYUV are separate answers. For YUV444P in BT.709 SDL knows the matrix, so Shown
  // is true, yet the graph does not keep it as YUV. In the untagged rows 1280x544 counts as BT.709
  // through its width and 720x578 through its height, while 640x480 stays BT.601.
  const struct {
    AVPixelFormat Format;
    AVColorRange Range;
    AVColorSpace Space;
    int Width, Height;
    bool Shown; // by SDL's own conversion
    SDL_YUV_CONVERSION_MODE Expected;
    bool KeptYUV; // by the display's filter graph
  } cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, 640, 480, true, SDL_YUV_CONVERSION_JPEG, true},
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, 1920, 1080, true, SDL_YUV_CONVERSION_JPEG, true},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 640, 480, true, SDL_YUV_CONVERSION_BT709, true},
      {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, 1920, 1080, true, SDL_YUV_CONVERSION_BT601, true},
      {AV_PIX_FMT_UYVY422, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_BT470BG, 640, 480, true, SDL_YUV_CONVERSION_BT601, true},
      // Untagged: by the size, as mpv decides it.
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, 640, 480, true, SDL_YUV_CONVERSION_BT601, true},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, 1280, 544, true, SDL_YUV_CONVERSION_BT709, true},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, 720, 578, true, SDL_YUV_CONVERSION_BT709, true},
      // SDL 2.26 has no conversion for these: RGB.
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 640, 480, false, SDL_YUV_CONVERSION_AUTOMATIC, false},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL, 640, 480, false, SDL_YUV_CONVERSION_AUTOMATIC, false},
      // Chroma or depth that SDL's textures would lose: RGB.
      {AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 640, 480, true, SDL_YUV_CONVERSION_BT709, false},
      {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 640, 480, true, SDL_YUV_CONVERSION_BT709, false},
      {AV_PIX_FMT_YUVA420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 640, 480, true, SDL_YUV_CONVERSION_BT709, false},
  };
  for (const auto &c : cases) {
    frame->format = c.Format;
    frame->color_range = c.Range;
    frame->colorspace = c.Space;
    frame->width = c.Width;
    frame->height = c.Height;
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.Format)) + " range " + std::to_string(c.Range) +
                 " space " + std::to_string(c.Space) + " " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    // Set afresh for each row, so a mode found for the row before cannot pass for this one's
    // result.
    SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_AUTOMATIC;
    EXPECT_EQ(SDLConversionOf(PictureColourOf(frame.get()), mode), c.Shown);
    EXPECT_EQ(mode, c.Expected);
    EXPECT_EQ(DisplayKeepsYUV(frame.get()), c.KeptYUV);
  }
}

// --- Clips shown in a host window --------------------------------------------------------------

class PresentationTest : public test::TVideoScreenTest {};

TEST_F(PresentationTest, PictureIsCentredInItsShapeWithBackgroundBars) {
  Play(test::QuarterClip("present-quarters.mkv"), "");
  test::TScreenshot shot = test::Screenshot(host->Handle());
  ASSERT_EQ(shot.Width, 640);
  ExpectQuarters(shot, {80, 0, 480, 360}, Upright, "own shape");
  // The bar is 80 columns wide but only 78 are compared, which leaves two columns at the picture's
  // edge for scaling to blur. On the right the strip starts at 562, two past the picture's end at
  // 560, and runs to 640.
  EXPECT_EQ(shot.Count(0, 0, 78, 360, Background, 8), 78 * 360) << "left bar";
  EXPECT_EQ(shot.Count(562, 0, 78, 360, Background, 8), 78 * 360) << "right bar";
  TPlayerStatsSnapshot stats = player->Output.Stats.Snapshot();
  EXPECT_GT(stats.OpenToFirstPicture, 0);
  EXPECT_GT(stats.MeanPresentTime, 0);
  EXPECT_EQ(stats.LatencySamples, 0) << "a file's timestamps are not wall-clock times";
}

TEST_F(PresentationTest, CaptureInputsReportHowOldPicturesAreOnScreen) {
  TPlaySession *s = Prepare();
  ASSERT_NE(s, nullptr);
  // Set before the picture is shown, because latency is sampled for capture inputs only; the file
  // played in the test above gives no samples.
  s->IsCaptureDevice = 1;
  std::vector<TAVFramePtr> decoded = test::DecodeVideo(test::QuarterClip("present-quarters.mkv"), 1);
  ASSERT_EQ(decoded.size(), 1u);
  // Captured 50 ms ago, by the wall clock the capture input stamps its pictures with.
  ShowNow(*s, decoded[0].get(), double(av_gettime()) / 1000000.0 - 0.05);
  TPlayerStatsSnapshot stats = player->Output.Stats.Snapshot();
  EXPECT_EQ(stats.FramesShown, 1);
  EXPECT_EQ(stats.LatencySamples, 1);
  // The picture is already 50 ms old when it is handed over, and showing it takes further time, so
  // 50000 microseconds is a lower bound. With a single sample the median and the maximum must be
  // the same.
  EXPECT_GE(stats.LatencyMedian, 50000);
  EXPECT_EQ(stats.LatencyMax, stats.LatencyMedian);
}

TEST_F(PresentationTest, AspectRatioChangesRedrawTheCurrentPicture) {
  Play(test::QuarterClip("present-quarters-long.mkv", "", "", 3.0), "");
  // The order matters: each later Bar lies where the row before had picture, so the strip fails if
  // old pixels are not cleared. The first row fills the area and has no bar; its 0x0 strip counts
  // 0 pixels, equal to 0 * 0, and passes.
  const struct {
    double Aspect;
    SDL_Rect Picture;
    SDL_Rect Bar; // a strip that must show the background
  } cases[] = {
      {-1.0, {0, 0, 640, 360}, {0, 0, 0, 0}},
      {2.0, {0, 20, 640, 320}, {0, 0, 640, 18}},
      {0.0, {80, 0, 480, 360}, {0, 0, 78, 360}},
  };
  for (const auto &c : cases) {
    player->Output.SetAspectRatio(c.Aspect);
    test::TScreenshot shot;
    // The redraw comes some time after SetAspectRatio returns, so the screen is polled until
    // picture and bar both fit. The screenshot left in shot is then checked again by
    // ExpectQuarters.
    bool shown = test::WaitForScreen(host->Handle(), [&](const test::TScreenshot &s) {
      return Quarters(s, c.Picture, Upright, "", 40, false) &&
             s.Count(c.Bar.x, c.Bar.y, c.Bar.w, c.Bar.h, Background, 8) == c.Bar.w * c.Bar.h;
    }, shot);
    EXPECT_TRUE(shown) << "aspect " << c.Aspect;
    ExpectQuarters(shot, c.Picture, Upright, "aspect " + std::to_string(c.Aspect));
  }
}

TEST_F(PresentationTest, DisplayMatrixClipShowsTurnedByTheGraph) {
  std::string plain = test::QuarterClip("present-quarters.mp4", "", "-c:v mpeg4 -q:v 2");
  // The tool's rotate tag counts the other way round from the display matrix's clockwise turn.
  std::string turned = test::MediaFile("present-turned-cw.mp4",
                                       "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=270");
  test::TOpenedStream probe = test::OpenStream(turned, AVMEDIA_TYPE_VIDEO);
  // Checks the clip itself before playing it: without a 90 degree turn in the file, the colours
  // below would say nothing about the player.
  ASSERT_NEAR(StreamRotation(probe.Stream), 90.0, 1.0);
  Play(turned, "transpose=clock");
  // 240x320 in 640x360: 270x360 in the middle; turned clockwise, the left column comes on top.
  const TRGBColor clockwise[4] = {test::Blue, test::Red, test::Gray, test::Lime};
  test::TScreenshot shot = test::Screenshot(host->Handle());
  // At full height the width is 360 * 240 / 320 = 270, and x is (640 - 270) / 2 = 185.
  ExpectQuarters(shot, {185, 0, 270, 360}, clockwise, "turned");
  EXPECT_EQ(shot.Count(0, 0, 183, 360, Background, 8), 183 * 360);
}

TEST_F(PresentationTest, BottomUpPicturesShowUpright) {
  // Stored upside down, turned upright by vflip, which leaves negative line sizes: the upload
  // paths for planar YUV, packed RGB and converted formats.
  std::string upsideDown = test::QuarterClip("present-upside-down.mkv", "vflip");
  for (const char *format : {"yuv420p", "rgb24", "yuv444p", "bgra"}) {
    SCOPED_TRACE(format);
    // The format filter stands before vflip, so the flip is done on pictures already in the format
    // under test.
    Play(upsideDown, std::string("format=") + format + ",vflip");
    ExpectQuarters(test::Screenshot(host->Handle()), {80, 0, 480, 360}, Upright, format);
    player.reset();
  }
}

// The clip's first picture converted to another pixel format.
TAVFramePtr Converted(const AVFrame *source, AVPixelFormat format) {
  TAVFramePtr frame(av_frame_alloc());
  // Format and size must be set before av_frame_get_buffer, which works out the planes from them.
  frame->format = format;
  frame->width = source->width;
  frame->height = source->height;
  frame->sample_aspect_ratio = source->sample_aspect_ratio;
  // EXPECT and not ASSERT, as gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a frame.
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  SwsContext *sws = sws_getContext(source->width, source->height, AVPixelFormat(source->format),
                                   frame->width, frame->height, format, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  EXPECT_NE(sws, nullptr) << av_get_pix_fmt_name(format);
  // Without a converter the failure is already recorded above; the frame is still returned, but
  // its pixels were not written.
  if (sws) {
    sws_scale(sws, source->data, source->linesize, 0, source->height, frame->data, frame->linesize);
    sws_freeContext(sws);
  }
  return frame;
}

TEST_F(PresentationTest, EveryMappedFormatAndConvertedOnesShowTheirColours) {
  TPlaySession *s = Prepare();
  ASSERT_NE(s, nullptr);
  std::vector<TAVFramePtr> decoded = test::DecodeVideo(test::QuarterClip("present-quarters.mkv"), 1);
  ASSERT_EQ(decoded.size(), 1u);
  std::vector<AVPixelFormat> formats;
  // Taken from the map itself, so a format added there is tested without a change here.
  for (const TTextureFormat &entry : TextureFormatMap) formats.push_back(entry.Format);
  for (AVPixelFormat unmapped : {AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12, AV_PIX_FMT_GBRP,
                                 AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_RGB48LE})
    formats.push_back(unmapped);
  for (AVPixelFormat format : formats) {
    const char *name = av_get_pix_fmt_name(format);
    TAVFramePtr frame = Converted(decoded[0].get(), format);
    // Each format must give the same rectangle and colours, so the screenshot alone would also
    // pass with the previous picture still on screen. The count going up by one shows that this
    // one was presented.
    int64_t shown = player->Output.Stats.Snapshot().FramesShown;
    ShowNow(*s, frame.get());
    EXPECT_EQ(player->Output.Stats.Snapshot().FramesShown, shown + 1) << name;
    // 8-bit and 12-bit RGB keep few bits of each colour.
    int tolerance = format == AV_PIX_FMT_RGB8 || format == AV_PIX_FMT_RGB444LE ? 64 : 40;
    ExpectQuarters(test::Screenshot(host->Handle()), {80, 0, 480, 360}, Upright, name, tolerance);
  }
}

TEST_F(PresentationTest, MixedLineSizesAreNotShown) {
  TPlaySession *s = Prepare();
  ASSERT_NE(s, nullptr);
  std::vector<TAVFramePtr> decoded = test::DecodeVideo(test::QuarterClip("present-quarters.mkv"), 1);
  ASSERT_EQ(decoded.size(), 1u);
  // The clone has its own data pointers and line sizes but shares the pixels with the decoded
  // picture, so only the way they are read changes.
  TAVFramePtr frame(av_frame_clone(decoded[0].get()));
  // The luma plane read bottom-up, the chroma planes top-down.
  frame->data[0] += ptrdiff_t(frame->linesize[0]) * (frame->height - 1);
  // Negated only after the pointer was moved, as the move needs the positive size. For 240 rows
  // data[0] now points at row 239 and each step goes one row up.
  frame->linesize[0] = -frame->linesize[0];
  // The capture has to exist before ShowNow, so that the message logged there is caught.
  test::TLogCapture log;
  ShowNow(*s, frame.get());
  EXPECT_TRUE(log.WaitFor(MixedLineSizesText));
  EXPECT_EQ(player->Output.Stats.Snapshot().FramesShown, 0);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  EXPECT_EQ(shot.Count(0, 0, 640, 360, Background, 8), 640 * 360) << "only the background";
}

} // namespace
} // namespace ziv
