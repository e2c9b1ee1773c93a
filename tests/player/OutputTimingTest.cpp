// What the device callbacks measure: the lead the sound server keeps over them, and the least
// sound that waited in the player.
#include <vector>

#include <gtest/gtest.h>

#include "player/audio/OutputTiming.h"

namespace ziv {
namespace {

// 42.7 ms blocks of 48 kHz stereo 16-bit sound, as the player asks SDL for.
constexpr int BytesPerSec = 48000 * 4;
constexpr int Block = 8192;

TEST(OutputLeadTest, MeasuresWhatTheServerHeldWhenTheCallbacksCame) {
  const struct {
    const char *Name;
    std::vector<double> Times; // of the callbacks, ms
    double Lead;               // ms
  } cases[] = {
      // The next block is asked for as the last one ends.
      {"BlockByBlock", {0, 42.7, 85.3, 128, 170.7, 213.3, 256, 298.7, 341.3, 384}, 0.0},
      // Two blocks at once, then one at each block's end: one is always held, less the
      // 10.7 ms between the first two.
      {"TwoAtFirst", {0, 10.7, 53.3, 96, 138.7, 181.3, 224, 266.7, 309.3, 352}, 32.0},
      // One callback of the measured ones came late (a busy machine): the median stays.
      {"OneLate", {0, 10.7, 53.3, 96, 190, 200, 224, 266.7, 309.3, 352}, 32.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TOutputLead lead;
    EXPECT_EQ(lead.Seconds(-1), -1) << "nothing measured yet";
    for (double t : c.Times) lead.Callback(int64_t(t * 1000), Block, BytesPerSec);
    EXPECT_NEAR(lead.Seconds(-1) * 1000, c.Lead, 1.0);
    // Settled: later callbacks change nothing.
    lead.Callback(int64_t(5000 * 1000), Block, BytesPerSec);
    EXPECT_NEAR(lead.Seconds(-1) * 1000, c.Lead, 1.0);
    lead.Reset();
    EXPECT_EQ(lead.Seconds(-1), -1);
  }
}

TEST(WaitingFloorTest, IsTheLeastOfTheLastStretchesAndZeroBeforeOne) {
  TWaitingFloor floor;
  // One stretch is 2 s: the floor is known once the first has ended.
  floor.Add(0.3, 10.0);
  floor.Add(0.2, 11.0);
  EXPECT_EQ(floor.Seconds(), 0.0);
  floor.Add(0.25, 12.0);
  EXPECT_DOUBLE_EQ(floor.Seconds(), 0.2);
  // A dip is kept for the stretch it fell in and the next one, then forgotten.
  floor.Add(0.05, 13.0);
  EXPECT_DOUBLE_EQ(floor.Seconds(), 0.05);
  floor.Add(0.3, 14.5);
  EXPECT_DOUBLE_EQ(floor.Seconds(), 0.05);
  floor.Add(0.3, 16.6);
  EXPECT_DOUBLE_EQ(floor.Seconds(), 0.3);
  floor.Reset();
  EXPECT_EQ(floor.Seconds(), 0.0);
}

} // namespace
} // namespace ziv
