// The picture hooks on real clips: the video hook's drawing on screen, its refusal and its
// failure, the frame hook's change of the luma plane, the hook timestamps, OnVideoRender and
// the current picture as a bitmap.
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "player/video/Presentation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

// Handlers run on the player's threads until the fixture stops it, after the test body: what
// they touch is owned by them, never a local of the body.
class PresentationHooksTest : public test::TVideoScreenTest {};

// The picture's top left 40x40 pixels in magenta; on screen (scaled by 1.5) 60x60 at (80, 0).
void PaintSquare(TBitmap &bitmap) {
  for (int y = 0; y < 40; ++y) {
    uint8_t *row = bitmap.ScanLine(y);
    for (int x = 0; x < 40; ++x) {
      uint8_t *p = row + 4 * x;
      p[0] = 255; // B
      p[1] = 0;   // G
      p[2] = 255; // R
      p[3] = 255;
    }
  }
}

TEST_F(PresentationHooksTest, VideoHookDrawingShowsUnlessDeclinedOrFailed) {
  const struct {
    const char *What;
    bool Update, Throws;
    TRGBColor Square;
  } cases[] = {
      {"drawn", true, false, test::Magenta},
      {"declined", false, false, test::Red},
      {"failed", true, true, test::Red},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    test::TLogCapture log;
    MakePlayer();
    player->Output.Settings.VideoHook = true;
    player->Output.Settings.OnVideoHook = [c](TFFBaseComponent *, TBitmap &bitmap, int64_t,
                                             bool &update) {
      EXPECT_EQ(bitmap.Width(), 320);
      EXPECT_TRUE(update) << "update starts true";
      PaintSquare(bitmap);
      update = c.Update;
      if (c.Throws) throw std::runtime_error("boom");
    };
    StartPlaying(test::QuarterClip("present-quarters.mkv"), "", 3);
    test::TScreenshot shot = test::Screenshot(host->Handle());
    TRGBColor square = shot.Mean(95, 15, 30, 30);
    EXPECT_TRUE(test::Near(square, c.Square)) << test::ToString(square);
    ExpectQuarters(shot, {80 + 60, 60, 480 - 60, 360 - 60}, Upright, "around the square");
    if (c.Throws) {
      EXPECT_TRUE(log.WaitFor(std::string(VideoHookErrorText) + "boom"));
      EXPECT_GE(player->Output.Stats.Snapshot().FramesShown, 3) << "presentation goes on";
    }
  }
}

TEST_F(PresentationHooksTest, FrameHookChangesTheLumaPlaneOnScreen) {
  MakePlayer();
  struct TStamps {
    std::mutex Lock;
    std::vector<int64_t> Values;
  };
  auto stamps = std::make_shared<TStamps>();
  player->Output.Settings.FrameHook = true;
  player->Output.Settings.OnFrameHook = [stamps](TFFBaseComponent *, TPicture &picture,
                                            AVPixelFormat format, int width, int height,
                                            int64_t pts) {
    EXPECT_EQ(format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(picture.Data[3], nullptr);
    // The upper half of the gray quarter goes black.
    for (int y = 120; y < 180; ++y)
      std::memset(picture.Data[0] + ptrdiff_t(picture.LineSize[0]) * y + 160, 16, 160);
    std::lock_guard guard(stamps->Lock);
    stamps->Values.push_back(pts);
  };
  StartPlaying(test::QuarterClip("present-quarters.mkv"), "", 3);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  // Picture rows 120..179 are screen rows 180..269 on the right half.
  EXPECT_TRUE(test::Near(shot.Mean(420, 205, 40, 40), test::Black, 24));
  EXPECT_TRUE(test::Near(shot.Mean(420, 295, 40, 40), test::Gray));
  EXPECT_TRUE(test::Near(shot.Mean(190, 80, 20, 20), test::Red));
  EXPECT_TRUE(test::Near(shot.Mean(430, 80, 20, 20), test::Lime));
  EXPECT_TRUE(test::Near(shot.Mean(190, 260, 20, 20), test::Blue));
  std::lock_guard guard(stamps->Lock);
  ASSERT_GE(stamps->Values.size(), 3u);
  // 25 pictures a second from 0: microseconds from the start of the input.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(stamps->Values[i], int64_t(i) * 40000);
}

TEST_F(PresentationHooksTest, FrameHookDrawingStaysOutOfTheCodecsReferencePictures) {
  // One key picture, then pictures predicted from it: whatever the hook draws into the first
  // must not leak into the ones decoded from it.
  std::string clip = test::MediaFile(
      "present-predicted.mp4",
      "-f lavfi -i color=c=red:s=320x240:r=25:d=1 -c:v mpeg4 -q:v 2 -g 250 -bf 0");
  MakePlayer();
  player->Output.Settings.FrameHook = true;
  player->Output.Settings.OnFrameHook = [](TFFBaseComponent *, TPicture &picture, AVPixelFormat,
                                           int, int, int64_t pts) {
    if (pts != 0) return;
    for (int y = 0; y < 64; ++y) std::memset(picture.Data[0] + ptrdiff_t(picture.LineSize[0]) * y, 16, 64);
  };
  StartPlaying(clip, "", 20);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  TRGBColor corner = shot.Mean(90, 10, 60, 60);
  EXPECT_TRUE(test::Near(corner, test::Red)) << test::ToString(corner);
}

TEST_F(PresentationHooksTest, VideoRenderRunsOnThePlayThreadAndTheCurrentPictureIsABitmap) {
  MakePlayer();
  TBitmap *bitmap = nullptr;
  int64_t pts = 0;
  EXPECT_FALSE(player->Output.GetCurrentPicture(bitmap, pts)) << "nothing shown yet";
  struct TRenders {
    std::atomic<int> Count{0};
    std::atomic<bool> OnMainThread{false};
    std::atomic<TFFBaseComponent *> Sender{nullptr};
  };
  auto renders = std::make_shared<TRenders>();
  std::thread::id main = std::this_thread::get_id();
  player->Output.Settings.OnVideoRender = [renders, main](TFFBaseComponent *sender) {
    renders->Sender = sender;
    renders->Count += 1;
    if (std::this_thread::get_id() == main) renders->OnMainThread = true;
  };
  StartPlaying(test::QuarterClip("present-quarters.mkv"), "", 3);
  EXPECT_GE(renders->Count, 3);
  EXPECT_FALSE(renders->OnMainThread);
  EXPECT_EQ(renders->Sender, player.get());

  ASSERT_TRUE(player->Output.GetCurrentPicture(bitmap, pts));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 320);
  EXPECT_EQ(bitmap->Height(), 240);
  EXPECT_GE(pts, 0);
  EXPECT_EQ(pts % 40000, 0);
  const struct {
    int X, Y;
    TRGBColor Color;
  } samples[] = {{80, 60, test::Red}, {240, 60, test::Lime}, {80, 180, test::Blue}, {240, 180, test::Gray}};
  for (const auto &s : samples) {
    const uint8_t *p = bitmap->ScanLine(s.Y) + 4 * s.X; // BGRA
    TRGBColor got{p[2], p[1], p[0]};
    EXPECT_TRUE(test::Near(got, s.Color)) << s.X << "," << s.Y << ": " << test::ToString(got);
  }
}

} // namespace
} // namespace ziv
