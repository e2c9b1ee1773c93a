// The format pictures reach the screen in: a source SDL can show as it is goes to its texture
// unconverted while nothing else needs the pictures; a picture hook still gets yuv420p.
#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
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

class PictureFormatTest : public TVideoScreenTest {
protected:
  void SetUp() override {
    TVideoScreenTest::SetUp();
    host = std::make_unique<THostWindow>(640, 360);
    front = std::make_unique<TZIVadaru>();
    front->BackgroundColor.Set(Background);
  }
  void TearDown() override {
    front.reset();
    TVideoScreenTest::TearDown();
  }
  std::unique_ptr<TZIVadaru> front;
};

TEST_F(PictureFormatTest, PackedRGBGoesToTheScreenUnconvertedUntilAHookWantsThePictures) {
  // Packed 32-bit RGB, as a screen capture delivers it.
  std::string clip = QuarterClip("format-bgr0.mkv", "", "-pix_fmt bgr0", 6.0);
  ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
  TScreenshot shot;
  EXPECT_TRUE(WaitForScreen(
      host->Handle(),
      [](const TScreenshot &s) { return Quarters(s, CentredRect, Upright, "bgr0", 40, false); }, shot,
      8000));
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

} // namespace
} // namespace ziv
