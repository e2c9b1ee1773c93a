// The player's numeric settings: a value outside a setting's meaning is refused with an error
// that names the setting, the value and what it takes, and nothing changes; the volume is held
// within its scale. Values that used to crash or hang the audio path, forced past the
// settings into the session where the engine reads them, leave playback with SoundTouch
// running and Stop prompt.
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "binding/SoundTouchStubs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// NaN fails each ordered comparison, so a range check that only asks whether a value is too small
// or too large would let it through; that is why it has rows of its own beside the plain
// out-of-range numbers.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One row of a settings table. Assign and Read both work on a live player, so a row can go through
// a setting's field or through a method. The refusal test compares Text and ignores Value; the
// acceptance test compares Value and leaves Text empty.
struct TSettingCase {
  const char *Name;
  std::function<void(TZIVadaru &)> Assign;
  std::function<double(TZIVadaru &)> Read;
  std::string Text; // the error line of a refused value
  double Value;     // the value assigned, as the setting holds it
};

// A host's assignment to a setting, and its value read back.
template <typename T, typename V>
TSettingCase Assigning(const char *name, TCheckedSetting<T> TFFBasePlayer::*field, V value,
                       std::string text) {
  // The number is converted to the setting's own type T before it is assigned, and Value goes
  // through the same conversion, so what is read back can be compared exactly. The field is
  // captured as a member pointer, so one row works on whichever player the test passes in.
  return {name, [field, value](TZIVadaru &p) { p.*field = T(value); },
          [field](TZIVadaru &p) { return double((p.*field).load()); }, std::move(text),
          double(T(value))};
}

// These endings are shared by the expected messages, which are compared whole: a change in the
// wording of a setting's message has to be repeated here. Only 0.25 has a decimal separator, so
// only it goes through LocalizeDecimal.
const std::string Speeds = "(from " + LocalizeDecimal("0.25") + " to 4).";
const std::string SyncTypes = "(0 audio, 1 video or 2 external clock).";
const std::string ShowModes =
    "(0 chosen at open, 1 pictures, 2 waves, 3 spectrum or 4 nothing).";
const std::string EndActions =
    "(0 nothing, 1 stop, 2 restart, 3 pause, 4 pause and restart or 5 report the end).";
// The upper bound is 2^62 - 1, half of the largest int64_t rounded down, so two times within it
// can be added without overflow. AV_NOPTS_VALUE lies far below 0 and is accepted as a special
// case.
const std::string Times = "(from 0 to 4611686018427387903, or AV_NOPTS_VALUE for none).";

// The rows mix values one step outside a range (EndAction 6 and -1, FrameDrop -2) with values far
// from it (PlaybackSpeed 100, FilterThreads 100000). The table is built when the test calls this
// function, by which time the message endings above are constructed.
std::vector<TSettingCase> RefusedCases() {
  // Rows that call SetShowMode or SetSyncType still read the field behind them, so a method that
  // returned false but stored the value anyway would be noticed.
  auto showMode = [](TZIVadaru &p) { return double(p.ShowModeSetting.load()); };
  auto syncType = [](TZIVadaru &p) { return double(p.SyncType.load()); };
  return {
      Assigning("AudioPitch 0", &TFFBasePlayer::AudioPitch, 0, "AudioPitch: 0 is not a valid value " + Speeds),
      Assigning("AudioPitch -1", &TFFBasePlayer::AudioPitch, -1, "AudioPitch: -1 is not a valid value " + Speeds),
      Assigning("AudioPitch NaN", &TFFBasePlayer::AudioPitch, NaN, "AudioPitch: NaN is not a valid value " + Speeds),
      Assigning("AudioPitch 5", &TFFBasePlayer::AudioPitch, 5, "AudioPitch: 5 is not a valid value " + Speeds),
      Assigning("PlaybackSpeed 0", &TFFBasePlayer::PlaybackSpeed, 0, "PlaybackSpeed: 0 is not a valid value " + Speeds),
      Assigning("PlaybackSpeed -1", &TFFBasePlayer::PlaybackSpeed, -1, "PlaybackSpeed: -1 is not a valid value " + Speeds),
      Assigning("PlaybackSpeed NaN", &TFFBasePlayer::PlaybackSpeed, NaN, "PlaybackSpeed: NaN is not a valid value " + Speeds),
      Assigning("PlaybackSpeed inf", &TFFBasePlayer::PlaybackSpeed, Inf, "PlaybackSpeed: inf is not a valid value " + Speeds),
      Assigning("PlaybackSpeed 100", &TFFBasePlayer::PlaybackSpeed, 100, "PlaybackSpeed: 100 is not a valid value " + Speeds),
      Assigning("SyncType 99", &TFFBasePlayer::SyncType, 99, "SyncType: 99 is not a valid value " + SyncTypes),
      Assigning("SyncType -1", &TFFBasePlayer::SyncType, -1, "SyncType: -1 is not a valid value " + SyncTypes),
      {"SetSyncType(99)", [](TZIVadaru &p) { EXPECT_FALSE(p.SetSyncType(99)); }, syncType,
       "SyncType: 99 is not a valid value " + SyncTypes, 99},
      {"SetShowMode(-7)", [](TZIVadaru &p) { EXPECT_FALSE(p.SetShowMode(-7)); }, showMode,
       "ShowMode: -7 is not a valid value " + ShowModes, -7},
      {"SetShowMode(5)", [](TZIVadaru &p) { EXPECT_FALSE(p.SetShowMode(5)); }, showMode,
       "ShowMode: 5 is not a valid value " + ShowModes, 5},
      Assigning("ShowModeSetting 9", &TFFBasePlayer::ShowModeSetting, 9, "ShowMode: 9 is not a valid value " + ShowModes),
      Assigning("EndAction 6", &TFFBasePlayer::EndAction, 6, "EndAction: 6 is not a valid value " + EndActions),
      Assigning("EndAction -1", &TFFBasePlayer::EndAction, -1, "EndAction: -1 is not a valid value " + EndActions),
      Assigning("LowRes -1", &TFFBasePlayer::LowRes, -1, "LowRes: -1 is not a valid value (from 0 to 2147483647)."),
      Assigning("DecoderReorderPts 2", &TFFBasePlayer::DecoderReorderPts, 2,
                "DecoderReorderPts: 2 is not a valid value (-1 best effort, 0 decoding timestamps or 1 as decoded)."),
      Assigning("FrameDrop -2", &TFFBasePlayer::FrameDrop, -2,
                "FrameDrop: -2 is not a valid value (-1 when the master clock is not the video clock, 0 never or 1 always)."),
      Assigning("SeekByBytes 2", &TFFBasePlayer::SeekByBytes, 2,
                "SeekByBytes: 2 is not a valid value (-1 decided per input, 0 by time or 1 by bytes)."),
      Assigning("InfiniteBuffer -5", &TFFBasePlayer::InfiniteBuffer, -5,
                "InfiniteBuffer: -5 is not a valid value (-1 decided per input, 0 bounded or 1 unbounded queues)."),
      Assigning("FilterThreads -1", &TFFBasePlayer::FilterThreads, -1, "FilterThreads: -1 is not a valid value (from 0 to 256)."),
      Assigning("FilterThreads 100000", &TFFBasePlayer::FilterThreads, 100000,
                "FilterThreads: 100000 is not a valid value (from 0 to 256)."),
      Assigning("PositionInterval -1", &TFFBasePlayer::PositionInterval, -1,
                "PositionInterval: -1 is not a valid value (from 0 to 9223372036854775807)."),
      Assigning("PlayDuration -5", &TFFBasePlayer::PlayDuration, -5, "PlayDuration: -5 is not a valid value " + Times),
      Assigning("StartPosition -5", &TFFBasePlayer::StartPosition, -5, "StartPosition: -5 is not a valid value " + Times),
      Assigning("StartPosition largest", &TFFBasePlayer::StartPosition, std::numeric_limits<int64_t>::max(),
                "StartPosition: 9223372036854775807 is not a valid value " + Times),
      Assigning("ScreenWidth -1", &TFFBasePlayer::ScreenWidth, -1, "ScreenWidth: -1 is not a valid value (from 0 to 32767)."),
      Assigning("ScreenHeight 40000", &TFFBasePlayer::ScreenHeight, 40000,
                "ScreenHeight: 40000 is not a valid value (from 0 to 32767)."),
  };
}

// Both the log capture and the player are new for each test, so an error message or a stored value
// from one test cannot reach another. Within a test one player goes through all the rows.
class PlayerSettingsTest : public testing::Test {
protected:
  // This name becomes part of the sender tag that ExpectLine looks for; the two must change
  // together.
  void SetUp() override { player.SetName("Settings"); }
  // The line with `text` arrived at `level` with the player as its sender.
  void ExpectLine(const std::string &text, TLogLevel level) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next row.
    // Every captured line containing the text is then checked, not just the first, so a second
    // copy at another level fails too.
    ASSERT_TRUE(log.WaitFor(text)) << text;
    for (const test::TCapturedLine &line : log.Lines()) {
      if (line.Text.find(text) == std::string::npos) continue;
      EXPECT_EQ(line.Level, level) << line.Line;
      EXPECT_NE(line.Line.find("[TZIVadaru.Settings] "), std::string::npos) << line.Line;
    }
  }
  // Declared before the player, so the capture is in place before the player is constructed and is
  // still there while it is destroyed.
  test::TLogCapture log;
  TZIVadaru player;
};

// Each row is checked in three places: the stored value, the player's last error and the log. The
// last error must equal the text exactly, so a message left by the preceding row is noticed where
// the texts differ.
TEST_F(PlayerSettingsTest, ValuesOutsideTheMeaningAreRefusedAndChangeNothing) {
  for (const TSettingCase &c : RefusedCases()) {
    SCOPED_TRACE(c.Name);
    double before = c.Read(player);
    c.Assign(player);
    // This also catches a stored NaN, since NaN is unequal to everything, including the earlier
    // value.
    EXPECT_EQ(c.Read(player), before) << "the refused value was stored";
    EXPECT_EQ(player.LastErrorMessage(), c.Text);
    ExpectLine(c.Text, llError);
  }
}

// Unlike the other settings, the volume takes the nearest end of its scale: 200 is stored as 128
// and -5 as 0. The line is a warning, and the last error stays empty.
TEST_F(PlayerSettingsTest, TheVolumeIsHeldWithinItsScale) {
  const struct {
    int Value, Used;
    const char *Text;
  } cases[] = {
      {200, 128, "AudioVolume: 200 is out of range (from 0 to 128); 128 is used."},
      {-5, 0, "AudioVolume: -5 is out of range (from 0 to 128); 0 is used."},
  };
  for (const auto &c : cases) {
    player.AudioVolume = c.Value;
    EXPECT_EQ(player.AudioVolume, c.Used);
    ExpectLine(c.Text, llWarning);
  }
  EXPECT_EQ(player.LastErrorMessage(), "") << "a clamped volume is no error";
}

// Mostly the ends of the ranges, which belong to them: 0.25 and 4 for speed and pitch, 256
// threads, a width of 32767.
TEST_F(PlayerSettingsTest, ValuesWithinTheMeaningAreTaken) {
  const std::vector<TSettingCase> cases = {
      Assigning("PlaybackSpeed 0.25", &TFFBasePlayer::PlaybackSpeed, 0.25, ""),
      Assigning("PlaybackSpeed 4", &TFFBasePlayer::PlaybackSpeed, 4, ""),
      Assigning("AudioPitch 0.25", &TFFBasePlayer::AudioPitch, 0.25, ""),
      Assigning("AudioPitch 4", &TFFBasePlayer::AudioPitch, 4, ""),
      Assigning("SyncType 2", &TFFBasePlayer::SyncType, syncExternal, ""),
      Assigning("EndAction 5", &TFFBasePlayer::EndAction, eaPostEnd, ""),
      Assigning("ShowModeSetting 4", &TFFBasePlayer::ShowModeSetting, 4, ""),
      Assigning("LowRes 3", &TFFBasePlayer::LowRes, 3, ""),
      Assigning("FrameDrop 1", &TFFBasePlayer::FrameDrop, 1, ""),
      Assigning("FilterThreads 256", &TFFBasePlayer::FilterThreads, 256, ""),
      Assigning("PositionInterval 0", &TFFBasePlayer::PositionInterval, 0, ""),
      Assigning("StartPosition 0", &TFFBasePlayer::StartPosition, 0, ""),
      Assigning("PlayDuration none", &TFFBasePlayer::PlayDuration, AV_NOPTS_VALUE, ""),
      Assigning("ScreenWidth 32767", &TFFBasePlayer::ScreenWidth, 32767, ""),
  };
  for (const TSettingCase &c : cases) {
    SCOPED_TRACE(c.Name);
    c.Assign(player);
    // Exact equality of doubles holds here: 0.25 is a power of two, AV_NOPTS_VALUE is -2^63, and
    // the rest are small whole numbers.
    EXPECT_EQ(c.Read(player), c.Value);
  }
  EXPECT_TRUE(player.SetSyncType(syncVideo));
  EXPECT_TRUE(player.SetShowMode(0));
  // Checked once at the end, so an error left by any of the assignments above shows here.
  EXPECT_EQ(player.LastErrorMessage(), "");
}

// --- Playback with SoundTouch ------------------------------------------------------------

// Anything below this counts as silence (the sine files play at 1/8 of full scale).
constexpr double Quiet = 100.0;

// Assign runs before the file is opened, Force once playback has been reported. Force is empty in
// the rows whose values the settings accept, and the test then skips it.
struct TForcedCase {
  const char *Name;
  // The host's assignment (refused), then the same value where the engine reads it; or the
  // extremes the settings take, as they are.
  std::function<void(TZIVadaru &)> Assign;
  std::function<void(TPlaySession &)> Force;
};

// The speed rows write to ExternalSyncClock because the fixture selects syncExternal.
const TForcedCase ForcedCases[] = {
    {"AudioPitch 0", [](TZIVadaru &p) { p.AudioPitch = 0.0f; },
     [](TPlaySession &s) { s.PitchWanted = 0.0f; }},
    {"AudioPitch -1", [](TZIVadaru &p) { p.AudioPitch = -1.0f; },
     [](TPlaySession &s) { s.PitchWanted = -1.0f; }},
    {"PlaybackSpeed 0", [](TZIVadaru &p) { p.PlaybackSpeed = 0.0; },
     [](TPlaySession &s) { s.ExternalSyncClock.Speed = 0.0; }},
    {"PlaybackSpeed -1", [](TZIVadaru &p) { p.PlaybackSpeed = -1.0; },
     [](TPlaySession &s) { s.ExternalSyncClock.Speed = -1.0; }},
    {"PlaybackSpeed NaN", [](TZIVadaru &p) { p.PlaybackSpeed = NaN; },
     [](TPlaySession &s) { s.ExternalSyncClock.Speed = NaN; }},
    {"Fastest and lowest",
     [](TZIVadaru &p) {
       // Speed and pitch sit at opposite ends here, and the other way round in the next row.
       p.PlaybackSpeed = MaxPlaybackSpeed;
       p.AudioPitch = MinAudioPitch;
     },
     nullptr},
    {"Slowest and highest",
     [](TZIVadaru &p) {
       p.PlaybackSpeed = MinPlaybackSpeed;
       p.AudioPitch = MaxAudioPitch;
     },
     nullptr},
};

class SettingsPlaybackTest : public testing::TestWithParam<TForcedCase> {
protected:
  void SetUp() override {
    test::PreparePlayback();
    // A skip in SetUp also keeps the test body from running, so a machine without SoundTouch
    // reports a skip and not a failure.
    if (!soundtouch_createInstance) GTEST_SKIP() << "SoundTouch is not installed";
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    player.SyncType = syncExternal;
    player.UseTempoProcessor = true;
  }
  // Declared first, gone last: the player has closed its device when the sink goes.
  test::TPrivateSink sink;
  // Members are destroyed in reverse order: events, which refers to the player, must go before it
  // and so is declared after it.
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

TEST_P(SettingsPlaybackTest, PlaybackGoesOnAndStopsPromptly) {
  const TForcedCase &c = GetParam();
  std::string file = test::SineFile("wav", "-c:a pcm_s16le", 4.0, 1000, 48000, 2);
  c.Assign(player);
  // Recording starts before the file is opened, so the beginning of the sound is not missed.
  test::TSinkRecorder recorder(sink.Name());
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay));
  {
    // Forced in at once, before the first blocks are made (the session lives until Stop).
    TPlaySession *s = player.Session;
    // Force gets the session by reference, so a null pointer has to end the test here. The
    // enclosing block keeps the pointer from being used after Stop, when the session is gone.
    ASSERT_NE(s, nullptr);
    if (c.Force) c.Force(*s);
  }
  bool heard = test::WaitUntil(
      [&] {
        // Each poll fetches the recording anew and measures it again, until the sound spans more
        // than Rate / 4 samples or the wait runs out.
        std::vector<int16_t> samples = recorder.Samples();
        auto [begin, end] = test::SoundSpan(samples, test::TSinkRecorder::Rate, Quiet);
        return end > begin + test::TSinkRecorder::Rate / 4; // a quarter of a second of sound
      },
      15000);
  // EXPECT and not ASSERT, so that Stop is still called and timed when nothing was heard.
  EXPECT_TRUE(heard) << "nothing was heard";

  auto start = std::chrono::steady_clock::now();
  player.Stop(true);
  double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("Stop(true) after %s returned in %.0f ms\n", c.Name, took);
  EXPECT_LT(took, 5000.0);
  // The state event is waited for separately, as it may be delivered after Stop has returned.
  EXPECT_TRUE(events.WaitForState(psStop, 1, 5000));
  EXPECT_EQ(player.Session, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forced, SettingsPlaybackTest, testing::ValuesIn(ForcedCases),
                         [](const testing::TestParamInfo<TForcedCase> &info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique. "PlaybackSpeed -1" becomes
                           // "PlaybackSpeed__1"; two rows that differ only in punctuation would
                           // collide.
                           std::string name = info.param.Name;
                           for (char &ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

} // namespace
} // namespace ziv
