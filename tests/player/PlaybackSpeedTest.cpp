// The playback speed changed while playing, with the sound as the master clock (the default):
// what the null sink hears comes out faster from the change on, at the same pitch, and the
// pictures keep in step with it.
#include <cmath>

#include <gtest/gtest.h>

#include "binding/SoundTouchStubs.h"
#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TrackMedia.h"

namespace ziv {
namespace {

constexpr double Quiet = 100.0;
constexpr int Rate = test::TSinkRecorder::Rate;

struct TSpeedCase {
  const char *Name;
  bool Pictures; // the tracks file with its pictures, else a sine file alone
  double Speed;
  bool AtOpen; // set before the open instead of a second into playback
};

class PlaybackSpeedTest : public testing::TestWithParam<TSpeedCase> {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
  }
  test::TPrivateSink sink;
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

TEST_P(PlaybackSpeedTest, TheSoundComesOutAtTheSpeedAsked) {
  const TSpeedCase &c = GetParam();
  if (!soundtouch_createInstance) GTEST_SKIP() << "SoundTouch is not installed";
  double seconds = c.Pictures ? test::TrackSeconds : 4.0;
  double tone = c.Pictures ? test::LowTone : 1000.0;
  std::string file = c.Pictures ? test::TracksFile() : test::SineFile("wav", "-c:a pcm_s16le", seconds);
  player.DisableDisplay = !c.Pictures;
  test::TSinkRecorder recorder(sink.Name());
  if (c.AtOpen) player.PlaybackSpeed = c.Speed;
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  double changedAt = 0.0;
  if (!c.AtOpen) {
    ASSERT_TRUE(test::WaitUntil([&] { return player.Position >= 1000000; }));
    changedAt = player.Position / 1000000.0;
    player.PlaybackSpeed = c.Speed;
  }
  if (c.Pictures) {
    // The pictures follow the clock that keeps the speed.
    ASSERT_TRUE(test::WaitUntil([&] { return player.Position >= int64_t(changedAt * 1000000) + 1500000; }));
    TPlaySession *s = player.Session;
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(GetClock(s->VideoSyncClock), GetMasterClock(*s), 0.1);
  }
  ASSERT_TRUE(events.WaitForState(psEnd, 1, 30000));
  recorder.WaitForSoundThenQuiet(300, 4000);
  std::vector<int16_t> heard = test::Sounding(recorder.Stop(), Rate, Quiet);
  // How much sound came out, not how long it took: gaps of a busy machine do not count.
  EXPECT_NEAR(double(heard.size()) / Rate, changedAt + (seconds - changedAt) / c.Speed, 0.3);
  size_t from = size_t(changedAt * Rate) + Rate / 4;
  ASSERT_GT(heard.size(), from + Rate / 2);
  EXPECT_NEAR(test::Frequency(heard, from, heard.size() - Rate / 4, Rate), tone, tone * 0.02);
}

const TSpeedCase SpeedCases[] = {
    {"FasterSound", false, 2.0, false},
    {"SlowerSound", false, 0.75, false},
    {"FasterWithPictures", true, 2.0, false},
    // The sound as the master clock kept its own pace, whatever the speed.
    {"FasterFromTheOpen", false, 2.0, true},
};
INSTANTIATE_TEST_SUITE_P(Speeds, PlaybackSpeedTest, testing::ValuesIn(SpeedCases),
                         [](const testing::TestParamInfo<TSpeedCase> &info) { return info.param.Name; });

} // namespace
} // namespace ziv
