// The player component showing pictures: a clip of known colours through TZIVadaru into a host
// window, its shape settings, the picture it can hand back, a window id that names no window,
// and the format pictures reach the screen in.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "player/FFPlay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

// The pixel format of the picture shown last, -1 without a session.
int ShownFormat(TZIVadaru &player) {
  TPlaySession *s = player.Session;
  if (!s) return -1;
  TFrameSlot *shown = FrameQueuePeekLast(s->PictureFrames);
  std::lock_guard guard(shown->SlotLock);
  return shown->Format;
}

class PlayerVideoTest : public TVideoScreenTest {
protected:
  void SetUp() override {
    TVideoScreenTest::SetUp();
    host = std::make_unique<THostWindow>(640, 360);
    front = std::make_unique<TZIVadaru>();
    front->BackgroundColor.Set(Background);
    front->OnVideoRender = [this](TFFBaseComponent *) { pictures += 1; };
    events = std::make_unique<TPlayerEvents>(*front);
  }
  void TearDown() override {
    events.reset();
    front.reset();
    TVideoScreenTest::TearDown();
  }
  // Serves the main thread until the host window shows what ready wants.
  bool Shows(const std::function<bool(const TScreenshot &)> &ready, TScreenshot &shot) {
    return WaitForScreen(host->Handle(), ready, shot, 8000);
  }

  std::unique_ptr<TZIVadaru> front;
  std::unique_ptr<TPlayerEvents> events;
  std::atomic<int> pictures{0};
};

TEST_F(PlayerVideoTest, AClipPlaysIntoTheHostWindowInItsShapeAndAsAskedFor) {
  std::string clip = QuarterClip("front-quarters.mkv", "", "", 4.0);
  ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
  TScreenshot shot;
  // Its own shape: 4:3 in the middle of 16:9, bars in the background colour at the sides.
  EXPECT_TRUE(Shows(
      [](const TScreenshot &s) {
        return Quarters(s, CentredRect, Upright,
                                          "centred", 40, false) &&
               Near(s.Mean(0, 0, 70, 360), Background, 8);
      },
      shot))
      << "left bar " << ToString(shot.Mean(0, 0, 70, 360));
  EXPECT_GT(pictures, 0);

  // Fill the whole area; then a 2:1 shape (640x320 with bars above and below).
  front->SetAspectRatio(-1);
  EXPECT_TRUE(Shows(
      [](const TScreenshot &s) {
        return Quarters(s, {0, 0, 640, 360}, Upright, "filled",
                                          40, false);
      },
      shot));
  front->SetAspectRatio(2.0);
  EXPECT_TRUE(Shows(
      [](const TScreenshot &s) {
        return Quarters(s, {0, 20, 640, 320}, Upright, "2:1",
                                          40, false) &&
               Near(s.Mean(0, 0, 640, 16), Background, 8);
      },
      shot));

  // The picture on screen as a bitmap, upright, in its own size.
  TBitmap *bitmap = nullptr;
  int64_t pts = AV_NOPTS_VALUE;
  ASSERT_TRUE(front->GetCurrentPicture(bitmap, pts));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 320);
  EXPECT_EQ(bitmap->Height(), 240);
  const uint8_t *topLeft = bitmap->ScanLine(60) + 80 * TBitmap::BytesPerPixel; // B, G, R, A
  EXPECT_GT(topLeft[2], 200);
  EXPECT_LT(topLeft[1], 60);
  EXPECT_NE(pts, AV_NOPTS_VALUE);

  TPlayerStatsSnapshot figures = front->Video.Stats.Snapshot();
  EXPECT_GT(figures.FramesShown, 0);
  EXPECT_GT(figures.OpenToFirstPicture, 0);
  front->Stop(true);
  // Stop leaves the host window in the background colour.
  EXPECT_TRUE(Shows(
      [](const TScreenshot &s) { return Near(s.Mean(0, 0, 640, 360), Background, 8); },
      shot));
}

TEST_F(PlayerVideoTest, AWindowIdThatNamesNoWindowFailsTheOpenClearly) {
  TLogCapture log;
  std::string clip = QuarterClip("front-quarters.mkv", "", "", 4.0);
  EXPECT_FALSE(front->Open(clip, TWindowHandle(0x7fffff3), false));
  EXPECT_EQ(front->LastErrorMessage(), "ScreenHandle 134217715 is not a window of the display");
  EXPECT_EQ(events->OpenFails, 1);
  // The player is still good for the next open.
  ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
  EXPECT_TRUE(events->WaitForState(psPlay));
}

TEST_F(PlayerVideoTest, WithoutAHostWindowThePlayerOpensItsOwn) {
  std::string clip = QuarterClip("front-quarters.mkv", "", "", 4.0);
  ASSERT_TRUE(front->Open(clip, 0, false)) << front->LastErrorMessage();
  ASSERT_TRUE(events->WaitForState(psPlay));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (pictures < 3 && std::chrono::steady_clock::now() < deadline) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(pictures, 3);
  // The window's id is known once the surface exists; its picture is the clip's.
  TWindowHandle own = front->Video.Surface.ScreenHandle();
  ASSERT_NE(own, 0u);
  TScreenshot shot;
  EXPECT_TRUE(WaitForScreen(
      own,
      [](const TScreenshot &s) {
        return s.Width > 0 && Quarters(s, {0, 0, s.Width, s.Height},
                                                         Upright, "own", 40, false);
      },
      shot, 8000))
      << shot.Width << "x" << shot.Height;
}

// Without a hook, a source SDL can show as it is goes to its texture unconverted; a picture
// hook still gets yuv420p, which hosts rely on.
TEST_F(PlayerVideoTest, PackedRGBGoesToTheScreenUnconvertedUntilAHookWantsThePictures) {
  // Packed 32-bit RGB, as a screen capture delivers it.
  std::string clip = QuarterClip("format-bgr0.mkv", "", "-pix_fmt bgr0", 6.0);
  ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
  TScreenshot shot;
  EXPECT_TRUE(Shows([](const TScreenshot &s) { return Quarters(s, CentredRect, Upright, "bgr0", 40, false); },
                    shot));
  EXPECT_EQ(ShownFormat(*front), AV_PIX_FMT_BGR0);

  std::atomic<int> hooked{0}, hookFormat{-1};
  front->OnFrameHook = [&](TFFBaseComponent *, TPicture &, AVPixelFormat format, int, int, int64_t) {
    hookFormat = format;
    hooked += 1;
  };
  front->FrameHook = true;
  ASSERT_TRUE(WaitUntil([&] { return hooked > 2; }));
  EXPECT_EQ(hookFormat, AV_PIX_FMT_YUV420P) << "hosts rely on it";
  EXPECT_TRUE(WaitUntil([&] { return ShownFormat(*front) == AV_PIX_FMT_YUV420P; }));
  front->Stop(true);
}

// Save Picture while a live input plays: each step of the refresh to the next picture lets go
// of the one on screen, and the picture asked for then must still be there, the new one.
TEST_F(PlayerVideoTest, TheCurrentPictureIsThereAtEveryMomentOfALivePlayback) {
  RegisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(true);
  front->SetInputFormat("capture");
  ASSERT_TRUE(front->Open(std::string("video=") + TestPatternName, host->Handle(), false))
      << front->LastErrorMessage();
  ASSERT_TRUE(WaitUntil([&] { return pictures > 2; }, 10000));
  int missing = 0, asked = 0;
  for (; asked < 2000; ++asked) {
    TBitmap *bitmap = nullptr;
    int64_t pts = AV_NOPTS_VALUE;
    if (!front->GetCurrentPicture(bitmap, pts) || !bitmap || bitmap->Width() != 640) ++missing;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  EXPECT_EQ(missing, 0) << "of " << asked << " asked, over " << pictures << " pictures shown";
}

} // namespace
} // namespace ziv

