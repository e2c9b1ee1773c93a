// The sound shifted against the picture while playing, with each master clock: what the
// audio hook is handed is measured against the picture clock at the same moment, before and
// after a change of AudioDelay.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TrackMedia.h"

namespace ziv {
namespace {

// The picture is not moved for a difference below the sync threshold (0.04 s), and the
// sound's drift correction leaves less than a device buffer: what is left, and the spread of
// the measurement.
constexpr double Tolerance = 0.06;

struct TDelayCase {
  const char *Name;
  TSyncType Master;
  int64_t Delay; // microseconds
};

class AudioDelayTest : public testing::TestWithParam<TDelayCase> {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
    player.AudioHook = true;
    player.OnAudioHook = [this](TFFBaseComponent *, int64_t pts, uint8_t *, int, int, int) {
      TPlaySession *s = player.Session;
      if (!s || pts == AV_NOPTS_VALUE) return;
      double picture = GetClock(s->VideoSyncClock);
      if (std::isnan(picture)) return;
      std::lock_guard guard(lock);
      // Seconds the sound handed over now is ahead of the picture on screen.
      offsets.push_back(double(pts + s->StartTime) / 1000000.0 - picture);
    };
  }
  void TearDown() override { player.Stop(true); }
  // The median of the next `count` measurements.
  double Offset(size_t count = 30) {
    {
      std::lock_guard guard(lock);
      offsets.clear();
    }
    EXPECT_TRUE(test::WaitUntil([&] {
      std::lock_guard guard(lock);
      return offsets.size() >= count;
    }, 10000));
    std::lock_guard guard(lock);
    std::vector<double> sorted = offsets;
    if (sorted.empty()) return NAN;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
  }
  test::TPrivateSink sink;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  std::mutex lock;
  std::vector<double> offsets;
};

TEST_P(AudioDelayTest, TheSoundMovesAgainstThePictureAtOnce) {
  const TDelayCase &c = GetParam();
  ASSERT_TRUE(player.SetSyncType(c.Master));
  ASSERT_TRUE(player.Open(test::TracksFile(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return player.Position > 1000000; }));
  double before = Offset();
  player.AudioDelay = c.Delay;
  double wanted = before - c.Delay / 1000000.0;
  // It moves at once: what follows the jump is measured.
  EXPECT_TRUE(test::WaitUntil([&] { return std::fabs(Offset(10) - wanted) < Tolerance; }, 5000))
      << "before " << before << " wanted " << wanted;
  EXPECT_NEAR(Offset(), wanted, Tolerance) << "before " << before;
  // And back.
  player.AudioDelay = 0;
  EXPECT_TRUE(test::WaitUntil([&] { return std::fabs(Offset(10) - before) < Tolerance; }, 5000));
  EXPECT_EQ(events.Count(psEnd), 0) << "the file was too short for the test";
}

const TDelayCase DelayCases[] = {
    {"LaterWithTheSoundAsMaster", syncAudio, 300000},
    {"EarlierWithTheSoundAsMaster", syncAudio, -200000},
    {"LaterWithThePicturesAsMaster", syncVideo, 300000},
    {"EarlierWithThePicturesAsMaster", syncVideo, -200000},
    {"LaterWithTheExternalClock", syncExternal, 300000},
};
INSTANTIATE_TEST_SUITE_P(Masters, AudioDelayTest, testing::ValuesIn(DelayCases),
                         [](const testing::TestParamInfo<TDelayCase> &info) { return info.param.Name; });

} // namespace
} // namespace ziv
