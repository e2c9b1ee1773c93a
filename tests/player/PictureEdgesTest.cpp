// Pictures reach the screen whole: a picture whose width is a multiple of 16, played through
// the player component into a host window of its own size, shows its first and last columns
// with each render driver.
#include <cstdlib>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

class PictureEdgesTest : public TVideoScreenTest {
protected:
  void TearDown() override {
    if (front) front->Stop(true);
    front.reset();
    ::unsetenv("SDL_RENDER_DRIVER");
    TVideoScreenTest::TearDown();
  }
  std::unique_ptr<TZIVadaru> front;
};

TEST_F(PictureEdgesTest, EveryColumnOfThePictureIsShown) {
  // 480x360 gray with two blue columns at the left edge and two red ones at the right (two,
  // so that the halved chroma of yuv420p keeps them pure).
  std::string clip = MediaFile("edges-480.mkv",
                               "-f lavfi -i color=c=gray:s=480x360:r=25:d=4 -vf "
                               "drawbox=x=0:y=0:w=2:h=360:color=blue:t=fill,"
                               "drawbox=x=478:y=0:w=2:h=360:color=red:t=fill "
                               "-c:v ffv1 -pix_fmt yuv420p");
  for (const char *driver : {"software", "opengl"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_RENDER_DRIVER", driver, 1);
    host = std::make_unique<THostWindow>(480, 360);
    front = std::make_unique<TZIVadaru>();
    front->BackgroundColor.Set(Background);
    ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
    TScreenshot shot;
    bool whole = WaitForScreen(
        host->Handle(),
        [](const TScreenshot &s) {
          return s.Width == 480 && Near(s.Mean(0, 10, 1, 340), Blue) &&
                 Near(s.Mean(479, 10, 1, 340), Red) && Near(s.Mean(200, 150, 80, 60), Gray);
        },
        shot, 8000);
    EXPECT_TRUE(whole) << "first column " << ToString(shot.Mean(0, 10, 1, 340))
                       << ", last column " << ToString(shot.Mean(479, 10, 1, 340));
    EXPECT_EQ(front->Video.LastPictureWidth, 480);
    front->Stop(true);
    front.reset();
  }
}

} // namespace
} // namespace ziv
