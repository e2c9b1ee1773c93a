// The render surface on X11: a host window's resize and expose reach the play thread, a window
// of the player's own without a host, handle changes, the close of a session with the kept
// window, and the rules of SDL's software renderer.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "player/video/OpenGLProbe.h"
#include "player/video/RenderSurface.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

// Sessions run on a real play thread while the test acts as the host: it resizes, exposes or swaps
// windows, tells the player through its Output, and waits until a screenshot or a count shows the
// effect. Since both threads touch the surface, its window and renderer are read under
// SurfaceLock. Tests that need a certain SDL renderer set SDL_RENDER_DRIVER before the player
// starts, and the teardown clears it again after the player is gone, so the choice does not carry
// over to the next test.
class RenderSurfaceTest : public test::TVideoScreenTest {
protected:
  void TearDown() override {
    player.reset();
    ::unsetenv("SDL_RENDER_DRIVER");
  }
  // Display steps so far, counted through OnVideoRender.
  std::shared_ptr<std::atomic<int>> CountRenders() {
    // The handler holds its own share of the counter, since it can still run on the play thread
    // after the test body has ended and before the teardown destroys the player. The counter is
    // atomic because the test thread reads it meanwhile.
    auto renders = std::make_shared<std::atomic<int>>(0);
    player->Output.Settings.OnVideoRender = [renders](TFFBaseComponent *) { *renders += 1; };
    return renders;
  }
  // Waits until every picture of the clip is shown and no more display steps come.
  void WaitForTheEnd(const std::shared_ptr<std::atomic<int>> &renders) {
    TPlaySession *s = player->Session;
    // A finished decoder alone is not enough, as decoded pictures may still wait in the queue.
    ASSERT_TRUE(test::WaitUntil([&] {
      return s->VideoDecoder.Finished != 0 && FrameQueueRemaining(s->PictureFrames) == 0;
    }));
    int before;
    // The last picture's display step may still be under way when the queue is empty. The clip's
    // pictures are 40 ms apart, so 100 ms without a new step means that playing has come to rest.
    do {
      before = *renders;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (*renders != before);
  }
  std::string Clip() { return test::QuarterClip("present-quarters.mkv"); }
};

TEST_F(RenderSurfaceTest, HostResizeIsFollowedOnceItSettles) {
  Play(test::QuarterClip("present-quarters-long.mkv", "", "", 3.0), "");
  // A burst of sizes while the user drags; the last one counts.
  for (auto [w, h] : {std::pair{500, 300}, {300, 500}, {400, 400}}) {
    // Two separate steps, as in a real host: the window itself changes, then the player is told
    // the new size.
    host->Resize(w, h);
    player->Output.HostWindowResized(w, h);
  }
  test::TScreenshot shot;
  bool followed = test::WaitForScreen(host->Handle(), [&](const test::TScreenshot &s) {
    // The width of 400 rules out the earlier sizes of the burst. In 400x400 the 4:3 picture is
    // 400x300 at y = 50, and 48 rows of the upper bar are counted to stay clear of its edge.
    return s.Width == 400 && Quarters(s, {0, 50, 400, 300}, Upright, "", 40, false) &&
           s.Count(0, 0, 400, 48, Background, 8) == 400 * 48;
  }, shot);
  EXPECT_TRUE(followed);
  ExpectQuarters(shot, {0, 50, 400, 300}, Upright, "after the resize");
  // The settled size has to arrive in the player's own fields as well as in the running session.
  EXPECT_EQ(player->ScreenWidth, 400);
  EXPECT_EQ(player->ScreenHeight, 400);
  EXPECT_EQ(player->Session.load()->Width, 400);
}

TEST_F(RenderSurfaceTest, HostResizeIsFollowedWhilePaused) {
  MakePlayer();
  test::TVideoClip clip = test::LoadVideoClip(*player, Clip(), true);
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  // A paused session still shows its first picture; without waiting for it there would be nothing
  // to redraw at the new size.
  ASSERT_TRUE(test::WaitUntil([&] { return player->Output.Stats.Snapshot().FramesShown >= 1; }));
  host->Resize(400, 400);
  player->Output.HostWindowResized(400, 400);
  test::TScreenshot shot;
  EXPECT_TRUE(test::WaitForScreen(host->Handle(), [&](const test::TScreenshot &s) {
    return s.Width == 400 && Quarters(s, {0, 50, 400, 300}, Upright, "", 40, false);
  }, shot));
  ExpectQuarters(shot, {0, 50, 400, 300}, Upright, "paused, after the resize");
  // The redraw must not set the clip going again.
  EXPECT_EQ(player->Session.load()->Paused, 1);
}

TEST_F(RenderSurfaceTest, ExposeRedrawsTheShownPicture) {
  MakePlayer();
  auto renders = CountRenders();
  StartPlaying(Clip(), "");
  // While the clip plays, its ordinary display steps raise the count too, so only a count at rest
  // shows that the expose caused the next step.
  WaitForTheEnd(renders);
  int before = *renders;
  player->Output.HostWindowExposed();
  EXPECT_TRUE(test::WaitUntil([&] { return *renders > before; }));
}

TEST_F(RenderSurfaceTest, WithoutHostThePlayerOpensItsOwnWindow) {
  // Built here without a host window's handle, which is what makes the surface open a window
  // itself.
  player = std::make_unique<test::TVideoTestPlayer>();
  player->SetName("Player1");
  player->Output.Settings.BackgroundColor.Set(Background);
  // Supplies the first part of the window title; the rest is the class name and the component name
  // set above.
  player->Output.Hooks.FileName = [] { return std::string("clip.mkv"); };
  test::TVideoClip clip = test::LoadVideoClip(*player, Clip());
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(test::WaitUntil([&] { return player->Output.Stats.Snapshot().FramesShown >= 2; }));
  TRenderSurface &surface = player->Output.Surface;
  EXPECT_NE(surface.ScreenHandle(), 0u);
  {
    // The play thread is still running and uses the same window, so it is looked at under the
    // lock.
    std::lock_guard guard(surface.SurfaceLock);
    EXPECT_TRUE(surface.OwnWindow());
    ASSERT_NE(surface.Window(), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(surface.Window()), "clip.mkv @ TVideoTestPlayer.Player1");
  }
  // The size of the picture: the default window size follows it.
  test::TScreenshot shot = test::Screenshot(surface.ScreenHandle());
  EXPECT_EQ(shot.Width, 320);
  EXPECT_EQ(shot.Height, 240);
  ExpectQuarters(shot, {0, 0, 320, 240}, Upright, "own window");
}

TEST_F(RenderSurfaceTest, ScreenHandleChangesMoveThePicture) {
  Play(Clip(), "");
  test::THostWindow other(640, 360);
  test::TLogCapture log;
  player->Output.SetScreenHandle(host->Handle());
  // Lets lines already logged arrive first; otherwise the check for a missing message could pass
  // too early.
  log.Sync();
  EXPECT_FALSE(log.Contains("ScreenHandle changed")) << "the same handle changes nothing";

  player->Output.SetScreenHandle(other.Handle());
  char expected[128];
  // Built from the player's own message text, the old handle first and then the new one.
  std::snprintf(expected, sizeof expected, ScreenHandleChangedText, int(host->Handle()),
                int(other.Handle()));
  EXPECT_TRUE(log.WaitFor(expected));
  test::TScreenshot shot;
  EXPECT_TRUE(test::WaitForScreen(other.Handle(), [&](const test::TScreenshot &s) {
    return Quarters(s, CentredRect, Upright, "", 40, false);
  }, shot));
  ExpectQuarters(shot, CentredRect, Upright, "in the other window");
  // Before the window it draws into goes.
  player.reset();
}

// The OpenGL renderer keeps its window; asked for by name, since without a graphics processor
// the software renderer is chosen by itself.
TEST_F(RenderSurfaceTest, ClosingKeepsTheWindowClearedToTheBackground) {
  ::setenv("SDL_RENDER_DRIVER", "opengl", 1);
  Play(Clip(), "");
  // Stop(true) returns with the session gone, so the surface can be examined right after it.
  player->Stop(true);
  ASSERT_EQ(player->Session, nullptr);
  TRenderSurface &surface = player->Output.Surface;
  {
    std::lock_guard guard(surface.SurfaceLock);
    // The renderer ends with the session while the window outlives it, already cleared, so the
    // screenshot below finds only the background.
    EXPECT_EQ(surface.Renderer(), nullptr);
    EXPECT_NE(surface.Window(), nullptr) << "kept for the next session";
  }
  EXPECT_EQ(surface.ScreenHandle(), host->Handle());
  test::TScreenshot shot = test::Screenshot(host->Handle());
  EXPECT_EQ(shot.Count(0, 0, 640, 360, Background, 8), 640 * 360);

  // The next session draws into the same window again.
  auto renders = CountRenders();
  // Without the reset the pictures counted in the first session would satisfy the wait below
  // before the second one has shown any.
  player->Output.Stats.Reset();
  test::TVideoClip clip = test::LoadVideoClip(*player, Clip());
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(test::WaitUntil([&] { return player->Output.Stats.Snapshot().FramesShown >= 2; }));
  ExpectQuarters(test::Screenshot(host->Handle()), CentredRect, Upright, "second session");
}

TEST_F(RenderSurfaceTest, ClosingForTheNextOpenLeavesThePicture) {
  Play(Clip(), "");
  // When the hook reports that another open follows, the closing skips the clearing seen in the
  // test above, and the last picture stays until the next session draws.
  player->Output.Hooks.ClosingForOpen = [] { return true; };
  player->Stop(true);
  ExpectQuarters(test::Screenshot(host->Handle()), CentredRect, Upright, "left standing");
}

TEST_F(RenderSurfaceTest, SoftwareRendererWindowGoesWithTheSession) {
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
  Play(Clip(), "");
  TRenderSurface &surface = player->Output.Surface;
  EXPECT_TRUE(surface.SoftwareRenderer());
  EXPECT_EQ(surface.RenderDriverHint(), "software");
  // Taken before the stop, because this renderer's window does not survive the session.
  ExpectQuarters(test::Screenshot(host->Handle()), CentredRect, Upright, "software");
  player->Stop(true);
  {
    std::lock_guard guard(surface.SurfaceLock);
    EXPECT_EQ(surface.Window(), nullptr);
  }
  // Both the surface's handle and the player's RenderWindowID fall back to 0, so neither names the
  // released window.
  EXPECT_EQ(surface.ScreenHandle(), 0u) << "the next open hands the host window again";
  EXPECT_EQ(player->RenderWindowID, 0u);
}

TEST_F(RenderSurfaceTest, WithoutAHintTheRendererFollowsWhatDrawsOpenGL) {
  test::TLogCapture log;
  Play(Clip(), "");
  std::string glRenderer;
  // The expected renderer depends on the machine, so the test asks the display itself and compares
  // the player's choice with that answer; with an unknown kind there would be nothing to compare.
  TOpenGLKind gl = DisplayOpenGLKind(&glRenderer);
  ASSERT_NE(gl, TOpenGLKind::Unknown) << "Xvfb offers OpenGL through Mesa";
  TRenderSurface &surface = player->Output.Surface;
  EXPECT_EQ(surface.SoftwareRenderer(), gl == TOpenGLKind::Software) << glRenderer;
  EXPECT_EQ(surface.RenderDriverHint(), "");
  // The message may rightly be missing, so pending lines must be in before its absence counts.
  log.Sync();
  EXPECT_EQ(log.Contains("Current render driver: software"), gl == TOpenGLKind::Software);
  ExpectQuarters(test::Screenshot(host->Handle()), CentredRect, Upright, "no hint");
}

// The maker's name or the word LLVM settles nothing: Intel stands in rows of both kinds, and the
// Radeon driver names LLVM though it runs on a graphics processor. A layer such as zink counts as
// software when the renderer named inside it is one. An empty name is not taken for software.
TEST(OpenGLProbe, TellsRasterisersOnTheProcessorFromGraphicsProcessors) {
  const std::pair<const char *, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI Intel(R) HD Graphics (Software Rasterizer)", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"", false},
  };
  for (auto [name, software] : cases) EXPECT_EQ(IsSoftwareOpenGLRenderer(name), software) << name;
}

} // namespace
} // namespace ziv
