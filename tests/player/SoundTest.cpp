// What the player plays: the samples the audio hook sees, and the sound the null sink heard
// at other volumes, muted, and with tempo and pitch changed by SoundTouch.
#include <gtest/gtest.h>

#include "binding/SoundTouchStubs.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// Level of the sine files (ffmpeg's sine source: amplitude 1/8 of full scale).
constexpr double SineRms = 32768.0 / 8 / 1.41421356;
// Anything below this counts as silence.
constexpr double Quiet = 100.0;

class SoundTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
  }
  // Plays the file and returns what the sink heard.
  std::vector<int16_t> PlayAndRecord(const std::string &file) {
    test::TSinkRecorder recorder(sink.Name());
    EXPECT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
    EXPECT_TRUE(events.WaitForState(psEnd, ++ends, 15000));
    recorder.WaitForSoundThenQuiet(300, 4000);
    std::vector<int16_t> heard = recorder.Stop();
    player.Stop(true);
    return heard;
  }
  // Declared first, gone last: the player has closed its device when the sink goes.
  test::TPrivateSink sink;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  int ends = 0;
};

TEST_F(SoundTest, TheAudioHookSeesTheSineAsDecoded) {
  std::string file = test::SineFile("wav", "-c:a pcm_s16le", 1.0, 1000, 48000);
  events.CollectSamples = true;
  player.AudioHook = true;
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psEnd, 1, 10000));
  std::vector<int16_t> samples = events.Samples();
  EXPECT_EQ(events.HookRate, 48000);
  EXPECT_EQ(events.HookChannels, 1);
  ASSERT_GE(samples.size(), 40000u);
  EXPECT_NEAR(test::Frequency(samples, 0, samples.size(), 48000), 1000.0, 2.0);
  EXPECT_NEAR(test::Rms(samples, 0, samples.size()), SineRms, SineRms * 0.02);
  EXPECT_NE(events.LastHookPts, AV_NOPTS_VALUE);
}

TEST_F(SoundTest, VolumeAndMuteChangeWhatIsHeard) {
  std::string file = test::SineFile("wav", "-c:a pcm_s16le", 1.5, 1000, 48000);
  // Judged on what was heard: a dropout while the machine is busy is no change of level.
  std::vector<int16_t> full = test::Sounding(PlayAndRecord(file), test::TSinkRecorder::Rate, Quiet);
  ASSERT_GT(full.size(), 0u) << "nothing was heard";
  // The middle of the sound, away from the edges of the blocks.
  size_t margin = full.size() / 5;
  double fullLevel = test::Rms(full, margin, full.size() - margin);
  EXPECT_NEAR(fullLevel, SineRms, SineRms * 0.1);
  EXPECT_NEAR(test::Frequency(full, margin, full.size() - margin, test::TSinkRecorder::Rate), 1000.0, 5.0);

  player.AudioVolume = 64;
  std::vector<int16_t> half = test::Sounding(PlayAndRecord(file), test::TSinkRecorder::Rate, Quiet);
  ASSERT_GT(half.size(), 0u);
  margin = half.size() / 5;
  EXPECT_NEAR(test::Rms(half, margin, half.size() - margin) / fullLevel, 0.5, 0.03);

  player.AudioVolume = 128;
  player.Mute = true;
  test::TSinkRecorder recorder(sink.Name());
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psEnd, 3, 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<int16_t> muted = recorder.Stop();
  ASSERT_GT(muted.size(), size_t(test::TSinkRecorder::Rate));
  EXPECT_LT(test::Rms(muted, 0, muted.size()), 10.0);
}

struct TTempoCase {
  const char *Name;
  double Speed;
  float Pitch;
  bool SoundTouch;
  double Frequency; // heard
  double Seconds;   // heard, of a 3 s input
};

class TempoTest : public SoundTest, public testing::WithParamInterface<TTempoCase> {};

TEST_P(TempoTest, SpeedAndPitchAsAsked) {
  const TTempoCase &c = GetParam();
  if (c.SoundTouch && !soundtouch_createInstance) GTEST_SKIP() << "SoundTouch is not installed";
  player.UseTempoProcessor = c.SoundTouch;
  player.SyncType = syncExternal;
  player.PlaybackSpeed = c.Speed;
  player.AudioPitch = c.Pitch;
  std::vector<int16_t> heard = test::Sounding(
      PlayAndRecord(test::SineFile("wav", "-c:a pcm_s16le", 3.0, 1000, 48000)), test::TSinkRecorder::Rate, Quiet);
  ASSERT_GT(heard.size(), 0u) << "nothing was heard";
  // How much sound came out, not how long it took: gaps of a busy machine do not count.
  EXPECT_NEAR(double(heard.size()) / test::TSinkRecorder::Rate, c.Seconds, 0.25);
  size_t margin = heard.size() / 5;
  EXPECT_NEAR(test::Frequency(heard, margin, heard.size() - margin, test::TSinkRecorder::Rate), c.Frequency,
              c.Frequency * 0.02);
}

const TTempoCase TempoCases[] = {
    {"FasterKeepsThePitch", 1.5, 1.0f, true, 1000.0, 2.0},
    {"HigherKeepsTheTempo", 1.0, 1.5f, true, 1500.0, 3.0},
    // Without SoundTouch each frame is resampled to its shorter length: faster and higher.
    {"FasterWithoutSoundTouchIsHigher", 1.5, 1.0f, false, 1500.0, 2.0},
};
INSTANTIATE_TEST_SUITE_P(Tempo, TempoTest, testing::ValuesIn(TempoCases),
                         [](const testing::TestParamInfo<TTempoCase> &info) { return info.param.Name; });

} // namespace
} // namespace ziv
