// The host window's size is its maker's: the player draws into the size the window has and
// never resizes it, whatever size the host tells or the player was asked to draw at.
#include <cstdlib>

#include <gtest/gtest.h>

#include "player/engine/EngineThreads.h"
#include "player/window/HostWindowCheck.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

class HostSizeTest : public TVideoScreenTest {
protected:
  void TearDown() override {
    player.reset();
    ::unsetenv("SDL_RENDER_DRIVER");
  }
  std::pair<int, int> HostSize() {
    int w = 0, h = 0;
    EXPECT_TRUE(HostWindowSize(host->Handle(), w, h));
    return {w, h};
  }
  // Waits until the picture shows in the middle of the whole 640x360 host window.
  bool ShowsCentred(TScreenshot &shot) {
    return WaitForScreen(host->Handle(), [](const TScreenshot &s) {
      return s.Width == 640 && s.Height == 360 && Quarters(s, CentredRect, Upright, "", 40, false) &&
             Near(s.Mean(0, 0, 70, 360), Background, 8);
    }, shot);
  }
  std::string Clip() { return QuarterClip("host-size-quarters.mkv", "", "", 3.0); }
};

// A host that tells its size in other units (a toolkit's scaled ones, halved here).
TEST_F(HostSizeTest, ASizeToldInOtherUnitsLeavesTheHostWindowAsItIs) {
  for (const char *driver : {"software", "opengl"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_RENDER_DRIVER", driver, 1);
    Play(Clip(), "");
    auto renders = std::make_shared<std::atomic<int>>(0);
    player->Output.Settings.OnVideoRender = [renders](TFFBaseComponent *) { *renders += 1; };
    player->Output.HostWindowResized(320, 180);
    ASSERT_TRUE(WaitUntil([&] { return !player->Output.Surface.ResizePending(); }));
    int taken = *renders;
    ASSERT_TRUE(WaitUntil([&] { return *renders >= taken + 2; }));
    EXPECT_EQ(HostSize(), std::make_pair(640, 360));
    TScreenshot shot;
    EXPECT_TRUE(ShowsCentred(shot));
    ExpectQuarters(shot, CentredRect, Upright, "after the resize");
    EXPECT_EQ(player->Session.load()->Width, 640);
    player.reset();
  }
}

// The OpenGL renderer keeps the window made from the host for the next session, which starts
// with a drawing size of its own.
TEST_F(HostSizeTest, TheNextSessionDrawsIntoTheHostWindowAsItIs) {
  ::setenv("SDL_RENDER_DRIVER", "opengl", 1);
  Play(Clip(), "");
  player->Stop(true);
  player->ScreenWidth = 320;
  player->ScreenHeight = 180;
  test::TVideoClip clip = test::LoadVideoClip(*player, Clip());
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(WaitUntil([&] { return player->Output.Stats.Snapshot().FramesShown >= 2; }));
  EXPECT_EQ(HostSize(), std::make_pair(640, 360));
  TScreenshot shot;
  EXPECT_TRUE(ShowsCentred(shot));
  ExpectQuarters(shot, CentredRect, Upright, "second session");
}

} // namespace
} // namespace ziv
