// A picture shown smaller than it is by SDL's software renderer is scaled once, into a texture
// of the size it is drawn at, and looks as the renderer's own scaling made it look: colours in
// place, and fine detail averaged rather than picked.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "log/FFLog.h"
#include "player/FFPlay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

class ShrunkPictureTest : public TVideoScreenTest {
protected:
  void TearDown() override {
    if (front) front->Stop(true);
    front.reset();
    ::unsetenv("SDL_RENDER_DRIVER");
    GetLogger()->SetLogLevel(level);
    TVideoScreenTest::TearDown();
  }
  std::unique_ptr<TZIVadaru> front;
  TLogLevel level = GetLogger()->LogLevel();
};

TEST_F(ShrunkPictureTest, ThePictureIsScaledOnceIntoATextureOfTheWindowsSize) {
  // A 1280x720 screen-like picture of 32-bit pixels: coloured corners, and a band across the
  // middle of one-pixel black and white columns, which scaling down averages to gray.
  std::string clip = MediaFile(
      "shrink-1280.mkv",
      "-f lavfi -i color=c=black:s=1280x720:r=25:d=3 -vf "
      "drawgrid=x=0:y=0:w=2:h=720:t=1:color=white@1:replace=1,"
      "drawbox=x=0:y=0:w=640:h=280:color=red:t=fill,"
      "drawbox=x=640:y=0:w=640:h=280:color=lime:t=fill,"
      "drawbox=x=0:y=440:w=640:h=280:color=blue:t=fill,"
      "drawbox=x=640:y=440:w=640:h=280:color=gray:t=fill "
      "-c:v ffv1 -pix_fmt bgr0");
  struct TCase {
    int Width, Height;
    const char *Texture;
  } cases[] = {
      {640, 360, "Created 640x360 texture"}, // exactly half
      {800, 450, "Created 800x450 texture"}, // any other smaller size
  };
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
  GetLogger()->SetLogLevel(llVerbose);
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Texture);
    TLogCapture log;
    host = std::make_unique<THostWindow>(c.Width, c.Height);
    front = std::make_unique<TZIVadaru>();
    front->BackgroundColor.Set(Background);
    ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
    int w = c.Width, h = c.Height;
    auto at = [&](const TScreenshot &s, double x, double y) {
      return s.Mean(int(x * w) - 10, int(y * h) - 10, 20, 20);
    };
    TScreenshot shot;
    bool shown = WaitForScreen(
        host->Handle(),
        [&](const TScreenshot &s) {
          return s.Width == w && Near(at(s, 0.25, 0.2), Red) && Near(at(s, 0.75, 0.2), Lime) &&
                 Near(at(s, 0.25, 0.8), Blue) && Near(at(s, 0.75, 0.8), Gray) &&
                 Near(at(s, 0.5, 0.5), Gray);
        },
        shot, 8000);
    EXPECT_TRUE(shown) << "corners " << ToString(at(shot, 0.25, 0.2)) << " "
                       << ToString(at(shot, 0.75, 0.2)) << " " << ToString(at(shot, 0.25, 0.8))
                       << " " << ToString(at(shot, 0.75, 0.8)) << ", band "
                       << ToString(at(shot, 0.5, 0.5));
    EXPECT_TRUE(log.WaitFor(c.Texture));
    EXPECT_FALSE(log.Contains("Created 1280x720 texture"));
    front->Stop(true);
    front.reset();
  }
}

} // namespace
} // namespace ziv
