// Players without a host window, each in a window of its own: the player's ScreenHandle names
// that window while it exists, and the window manager's close of one window (WM_DELETE_WINDOW,
// sent as a window manager sends it) ends that player's playback alone.
#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "player/window/HostWindowCheck.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

// Last: it brings the X11 macros.
#include <X11/Xlib.h>

namespace ziv {
namespace {

using namespace ziv::test;

// What a window manager sends when the user closes a window.
void SendWindowClose(TWindowHandle window) {
  Display *display = ::XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Window(window);
  event.xclient.message_type = ::XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(::XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  EXPECT_NE(::XSendEvent(display, Window(window), False, NoEventMask, &event), 0);
  ::XSync(display, False);
  ::XCloseDisplay(display);
}

struct TPlayer {
  std::unique_ptr<TZIVadaru> Front = std::make_unique<TZIVadaru>();
  std::unique_ptr<TPlayerEvents> Events = std::make_unique<TPlayerEvents>(*Front);
  std::shared_ptr<std::atomic<int>> Pictures = std::make_shared<std::atomic<int>>(0);
  TPlayer() {
    Front->OnVideoRender = [pictures = Pictures](TFFBaseComponent *) { *pictures += 1; };
  }
  ~TPlayer() {
    Front->Stop(true);
    Events.reset();
    Front.reset();
  }
};

class OwnWindowTest : public TVideoScreenTest {
protected:
  void TearDown() override {
    players.clear();
    TVideoScreenTest::TearDown();
  }
  // Serves the main thread until the condition holds.
  bool Until(const std::function<bool()> &condition, int milliseconds = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Plays the clip in a window of the player's own; returns once its pictures are shown.
  TPlayer &PlayInOwnWindow(const std::string &clip) {
    TPlayer &p = *players.emplace_back(std::make_unique<TPlayer>());
    EXPECT_TRUE(p.Front->Open(clip, 0, false)) << p.Front->LastErrorMessage();
    EXPECT_TRUE(Until([&] { return *p.Pictures >= 2 && OwnWindow(p) != 0; }));
    return p;
  }
  // The window as the render surface knows it.
  static TWindowHandle OwnWindow(TPlayer &p) { return p.Front->Video.Surface.ScreenHandle(); }
  std::string Clip() { return QuarterClip("own-window-quarters.mkv", "", "", 30.0); }
  std::vector<std::unique_ptr<TPlayer>> players;
};

TEST_F(OwnWindowTest, ScreenHandleNamesTheOwnWindowWhileItExists) {
  TPlayer &p = PlayInOwnWindow(Clip());
  TWindowHandle own = OwnWindow(p);
  ASSERT_NE(own, 0u);
  EXPECT_EQ(p.Front->ScreenHandle, own);
  TScreenshot shot;
  EXPECT_TRUE(WaitForScreen(own, [](const TScreenshot &s) {
    return s.Width == 320 && Quarters(s, {0, 0, 320, 240}, Upright, "", 40, false);
  }, shot)) << "the id names the window with the pictures";

  // The window goes with its playback; so does its id.
  p.Front->Stop(true);
  EXPECT_EQ(p.Front->ScreenHandle, 0u);
  EXPECT_EQ(p.Front->RenderWindowID, 0u);
  EXPECT_TRUE(Until([&] {
    std::string notAWindow;
    return !HostWindowExists(own, notAWindow);
  })) << "the window is gone";

  // A host window handed by the application stays the player's ScreenHandle.
  host = std::make_unique<THostWindow>(640, 360);
  ASSERT_TRUE(p.Front->Open(Clip(), host->Handle(), false)) << p.Front->LastErrorMessage();
  int before = *p.Pictures;
  EXPECT_TRUE(Until([&] { return *p.Pictures >= before + 2; }));
  EXPECT_EQ(p.Front->ScreenHandle, host->Handle());
  p.Front->Stop(true);
  EXPECT_EQ(p.Front->ScreenHandle, host->Handle());
}

TEST_F(OwnWindowTest, ClosingAWindowEndsOnlyItsOwnPlayersPlayback) {
  TPlayer &first = PlayInOwnWindow(Clip());
  TPlayer &second = PlayInOwnWindow(Clip());
  // A third plays sound only: it has no window at all.
  TPlayer &sound = *players.emplace_back(std::make_unique<TPlayer>());
  sound.Front->DisableDisplay = true;
  ASSERT_TRUE(sound.Front->Open(SineFile("wav", "", 30.0), 0, false))
      << sound.Front->LastErrorMessage();
  ASSERT_TRUE(sound.Events->WaitForState(psPlay));
  ASSERT_NE(OwnWindow(first), OwnWindow(second));

  // While another window is there.
  SendWindowClose(OwnWindow(first));
  EXPECT_TRUE(first.Events->WaitForState(psStop));
  EXPECT_EQ(first.Front->Session, nullptr);
  int shown = *second.Pictures;
  EXPECT_TRUE(Until([&] { return *second.Pictures >= shown + 10; })) << "the other plays on";
  EXPECT_EQ(second.Events->Count(psStop), 0);

  // The last window of all.
  SendWindowClose(OwnWindow(second));
  EXPECT_TRUE(second.Events->WaitForState(psStop));
  size_t positions = sound.Events->Positions().size();
  EXPECT_TRUE(Until([&] { return sound.Events->Positions().size() >= positions + 5; }))
      << "the sound plays on";
  EXPECT_EQ(sound.Events->Count(psStop), 0);
  EXPECT_NE(sound.Front->Session, nullptr);
}

} // namespace
} // namespace ziv
