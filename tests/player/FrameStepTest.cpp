// One picture on at a time: from a paused start, after a seek (waited for or not), and from
// playing, each step shows exactly the next picture and playback stays paused on it.
#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TrackMedia.h"

namespace ziv {
namespace {

constexpr int64_t Picture = int64_t(test::TrackPictureSeconds * 1000000);

class FrameStepTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
  }
  // The timestamp of the picture on screen (microseconds), AV_NOPTS_VALUE before the first.
  int64_t Shown() {
    TBitmap *bitmap = nullptr;
    int64_t pts = AV_NOPTS_VALUE;
    return player.GetCurrentPicture(bitmap, pts) ? pts : AV_NOPTS_VALUE;
  }
  // Waits until the picture of `pts` is on screen with playback paused, and checks that it
  // stays there a while.
  void ExpectPausedOn(int64_t pts) {
    bool there = test::WaitUntil(
        [&] { return player.Paused() && std::llabs(Shown() - pts) < Picture / 4; }, 10000);
    ASSERT_TRUE(there) << "shown " << Shown() << " paused " << player.Paused();
    test::WaitUntil([] { return false; }, 300);
    EXPECT_TRUE(player.Paused());
    EXPECT_LT(std::llabs(Shown() - pts), Picture / 4) << "moved on to " << Shown();
  }
  std::string StatesText() {
    std::string text = "states:";
    for (TPlayState state : events.States()) text += " " + std::to_string(int(state));
    return text;
  }
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

TEST_F(FrameStepTest, EachStepShowsTheNextPictureAndStaysPaused) {
  ASSERT_TRUE(player.Open(test::TracksFile(), 0, true)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPause)) << StatesText();
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(0));
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    player.StepFrame();
    ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(n * Picture));
  }

  // A waited seek shows its picture; the step goes on from there.
  player.SeekTo(0, true, 2000000);
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(2000000));
  player.StepFrame();
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(2000000 + Picture));

  // A step right after a seek not waited for shows the first picture of the new position.
  player.SeekTo(0, false, 5000000);
  player.StepFrame();
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(5000000));
  player.StepFrame();
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(5000000 + Picture));
}

TEST_F(FrameStepTest, AStepWhilePlayingPausesOnTheNextPicture) {
  ASSERT_TRUE(player.Open(test::TracksFile(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return player.Position > 1000000; }));
  player.StepFrame();
  ASSERT_TRUE(test::WaitUntil([&] { return player.Paused(); }));
  int64_t first = Shown();
  ASSERT_NE(first, AV_NOPTS_VALUE);
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(first));
  player.StepFrame();
  ASSERT_NO_FATAL_FAILURE(ExpectPausedOn(first + Picture));
  // Playing again from there.
  player.TogglePause();
  EXPECT_TRUE(test::WaitUntil([&] { return Shown() > first + 10 * Picture; }));
}

} // namespace
} // namespace ziv
