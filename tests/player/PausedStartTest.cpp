// A playback opened paused tells of its pause once its first picture is there, also when
// that picture comes before the playback has started (the start waits for the main thread).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TrackMedia.h"

namespace ziv {
namespace {

TEST(PausedStartTest, ThePauseIsToldWhenTheFirstPictureCameBeforeTheStart) {
  test::PreparePlayback();
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.SetAudioDriver("pulseaudio");
  ASSERT_TRUE(player.Open(test::TracksFile(), 0, true)) << player.LastErrorMessage();
  // The main thread is busy elsewhere while the decoder queues the first picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(events.WaitForState(psPause));
  std::vector<TPlayState> states = events.States();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], psPlay);
  EXPECT_EQ(states[1], psPause);
  EXPECT_TRUE(player.Paused());
}

} // namespace
} // namespace ziv
