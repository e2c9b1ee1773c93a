// Many opens and stops in one process: nothing hangs, nothing is left behind (the leak
// checker of the sanitizer builds watches), and how long Stop with waiting takes.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

constexpr int Cycles = 200;
// Every so many cycles the stop comes right after Open, while the input is still opening.
constexpr int EarlyStopEvery = 5;

TEST(StopCyclesTest, TwoHundredOpensAndStops) {
  test::PreparePlayback();
  std::string file = test::SineFile("wav", "-c:a pcm_s16le", 2.0);
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  std::vector<double> stops;
  int plays = 0;
  for (int cycle = 0; cycle < Cycles; ++cycle) {
    bool early = cycle % EarlyStopEvery == EarlyStopEvery - 1;
    ASSERT_TRUE(player.Open(file, 0, false)) << cycle << ": " << player.LastErrorMessage();
    if (!early) {
      ASSERT_TRUE(events.WaitForState(psPlay, ++plays)) << cycle;
    }
    auto start = std::chrono::steady_clock::now();
    player.Stop(true);
    stops.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!early) {
      EXPECT_EQ(player.Session, nullptr) << cycle;
    } else {
      plays = events.Count(psPlay); // the open may have won the race
    }
  }
  // The last stop of an open that was still under way ends in OnOpenFailed or a playback.
  ASSERT_TRUE(test::WaitUntil([&] { return !player.OpenPending; }));
  player.Stop(true);
  EXPECT_EQ(player.Session, nullptr);
  EXPECT_EQ(player.IoSession, nullptr);

  std::vector<double> sorted = stops;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted[sorted.size() / 2], worst = sorted.back();
  std::printf("Stop(true) over %d cycles: median %.1f ms, worst %.1f ms\n", Cycles, median, worst);
  RecordProperty("StopMedianMs", int(median));
  RecordProperty("StopWorstMs", int(worst));
  // A generous bound only: a loaded machine must not fail this.
  EXPECT_LT(worst, 5000.0);
}

} // namespace
} // namespace ziv
