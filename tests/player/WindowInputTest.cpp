// Keys, clicks and the wheel in a player's own window, given through the X server (xdotool's
// XTEST) as a person gives them, reach OnWindowInput on the main thread, each once and in
// order; without a handler nothing is kept for later.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "binding/MyUtils.h"
#include "player/FFPlay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

// Standard error is merged into the output, so a failing xdotool command shows its own message in
// the test report. The failure is recorded but the test runs on.
void Xdo(const std::string &arguments) {
  int status = 0;
  std::string out = RunCommand("xdotool " + arguments + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xdotool " << arguments << ": " << out;
}

class WindowInputTest : public TVideoScreenTest {
protected:
  // The handlers set on front capture this, and front is declared before lock and inputs, so it
  // would be destroyed after them. Stopping and releasing it here ends its calls while those
  // members still exist.
  void TearDown() override {
    if (front) front->Stop(true);
    front.reset();
    TVideoScreenTest::TearDown();
  }
  // Pumps the main thread's messages every 10 ms while it waits, which a plain sleep would not do.
  // The condition is tested before the deadline, so one that already holds returns true without
  // pumping.
  bool Until(const std::function<bool()> &condition, int milliseconds = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Plays a long clip in a window of the player's own and gives that window the keyboard.
  TWindowHandle PlayInOwnWindow() {
    front = std::make_unique<TZIVadaru>();
    front->OnVideoRender = [this](TFFBaseComponent *) { ++pictures; };
    EXPECT_TRUE(front->Open(QuarterClip("window-input-quarters.mkv", "", "", 30.0), 0, false))
        << front->LastErrorMessage();
    // The handle is 0 until the window exists, and xdotool needs a real one.
    EXPECT_TRUE(Until([&] { return pictures >= 2 && front->Video.Surface.ScreenHandle() != 0; }));
    TWindowHandle window = front->Video.Surface.ScreenHandle();
    // Typed keys go to the window with the focus, so --sync holds the test until the focus has
    // moved.
    Xdo("windowfocus --sync " + std::to_string(window));
    return window;
  }
  // Kept apart from PlayInOwnWindow so that a test can send input before a handler is assigned.
  void Listen() {
    front->OnWindowInput = [this](TFFBaseComponent *, const TWindowInput &input) {
      std::lock_guard guard(lock);
      inputs.push_back(input);
      // One call on another thread leaves this false for the rest of the test.
      onMainThread = onMainThread && IsMainThread();
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while the handler appends.
  std::vector<TWindowInput> Inputs() {
    std::lock_guard guard(lock);
    return inputs;
  }
  std::unique_ptr<TZIVadaru> front;
  std::atomic<int> pictures{0};
  std::mutex lock;
  std::vector<TWindowInput> inputs;
  bool onMainThread = true;
};

TEST_F(WindowInputTest, KeysClicksAndTheWheelReachTheHostInOrder) {
  TWindowHandle window = PlayInOwnWindow();
  Listen();
  std::string id = std::to_string(window);
  Xdo("key --window 0 --delay 30 space Left f shift+a Escape");
  Xdo("mousemove --window " + id + " 40 30 click 3");
  // The second click follows after 60 ms and is expected as wiDoubleClick, not as another
  // wiButton.
  Xdo("mousemove --window " + id + " 200 100 click --repeat 2 --delay 60 1");
  // X reports the wheel as buttons 4 (up) and 5 (down), expected here as Wheel 1 and -1 at the
  // pointer's last place, 200,100.
  Xdo("click 4 click 5");

  // An X of -1 means the position is not compared. shift+a takes two rows, as Shift is a key press
  // of its own and already carries its modifier.
  const struct {
    TWindowInputKind Kind;
    int32_t Key;
    const char *KeyName;
    int32_t Modifiers, Button, X, Y, Wheel;
  } expected[] = {
      {wiKey, SDLK_SPACE, "Space", 0, 0, -1, -1, 0},
      {wiKey, SDLK_LEFT, "Left", 0, 0, -1, -1, 0},
      {wiKey, SDLK_f, "F", 0, 0, -1, -1, 0},
      {wiKey, SDLK_LSHIFT, "Left Shift", WindowInputShift, 0, -1, -1, 0},
      {wiKey, SDLK_a, "A", WindowInputShift, 0, -1, -1, 0},
      {wiKey, SDLK_ESCAPE, "Escape", 0, 0, -1, -1, 0},
      {wiButton, 0, "", 0, 3, 40, 30, 0},
      {wiButton, 0, "", 0, 1, 200, 100, 0},
      {wiDoubleClick, 0, "", 0, 1, 200, 100, 0},
      {wiWheel, 0, "", 0, 0, 200, 100, 1},
      {wiWheel, 0, "", 0, 0, 200, 100, -1},
  };
  size_t count = std::size(expected);
  EXPECT_TRUE(Until([&] { return Inputs().size() >= count; })) << Inputs().size() << " came";
  std::vector<TWindowInput> got = Inputs();
  // Bounded by the shorter list, so when inputs are missing those that came are still compared.
  for (size_t i = 0; i < std::min(count, got.size()); ++i) {
    const auto &e = expected[i];
    const TWindowInput &g = got[i];
    SCOPED_TRACE("input " + std::to_string(i) + ": " + g.KeyName);
    EXPECT_EQ(g.Kind, e.Kind);
    EXPECT_EQ(g.Key, e.Key);
    EXPECT_EQ(g.KeyName, e.KeyName);
    EXPECT_EQ(g.Modifiers, e.Modifiers);
    EXPECT_EQ(g.Button, e.Button);
    if (e.X >= 0) {
      EXPECT_EQ(g.X, e.X);
      EXPECT_EQ(g.Y, e.Y);
    }
    EXPECT_EQ(g.Wheel, e.Wheel);
    EXPECT_EQ(g.Width, 320);
    EXPECT_EQ(g.Height, 240);
  }
  EXPECT_EQ(got.size(), count) << "each action once";
  EXPECT_TRUE(onMainThread);
  EXPECT_NE(front->Session, nullptr) << "the player itself binds no key: Escape quits nothing";
}

TEST_F(WindowInputTest, WithoutAHandlerNothingIsKeptAndPlaybackGoesOn) {
  TWindowHandle window = PlayInOwnWindow();
  Xdo("key --window 0 --delay 10 a b c d e f g h i j k l m n o p q r s t u v w x y z");
  Xdo("mousemove --window " + std::to_string(window) + " 10 10 click --repeat 3 --delay 40 1");
  // Counted after the input was sent, so the ten further pictures were rendered after it.
  int shown = pictures;
  EXPECT_TRUE(Until([&] { return pictures >= shown + 10; })) << "the pictures go on";
  ASSERT_NE(front->Session, nullptr);

  // What came without a handler is not delivered late to the first one assigned.
  Listen();
  Xdo("key --window 0 Return");
  EXPECT_TRUE(Until([&] { return !Inputs().empty(); }));
  // Leaves time for a stray earlier input to arrive behind Return; it would make the count below
  // differ from 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ProcessMessages();
  std::vector<TWindowInput> got = Inputs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Key, SDLK_RETURN);
}

} // namespace
} // namespace ziv
