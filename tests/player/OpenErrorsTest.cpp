// Opens that cannot succeed: the texts they report, whether Open itself refuses or the
// engine fails later with OnOpenFailed, and the input-format and library checks.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Runs opens that must fail through one table and one parameterized test, then checks option
// names, input format names and absent libraries on their own. Each case makes its input, sets up
// a player, and names the text expected both in LastErrorMessage and in the log. The return value
// of Open tells a refusal from a failure that comes later, and the same player must then open a
// good file. The last test unloads the FFmpeg libraries and has them loaded again before it ends.
std::string AudioFile() { return test::SineFile("mp3", "-c:a libmp3lame -b:a 64k", 1.0); }

// An input with one subtitle stream and nothing else.
std::string SubtitlesOnlyFile() {
  std::string path = test::TempDir("subtitles") + "/only.srt";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before its path is handed out.
  std::ofstream(path) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
  return path;
}

struct TOpenErrorCase {
  const char *Name;
  // A function and not a path, so that the input is made when the test runs and not while the
  // table is built at program start.
  std::function<std::string()> File;
  std::function<void(TZIVadaru &)> Setup;
  // The remembered text; "%s" stands for the input name.
  const char *Text;
  // Also logged on the way (empty: nothing more).
  const char *Logged;
  // Open refuses at once (false) or the engine fails the open later.
  bool OpenRefuses;
};

// With the display off only an audio stream is left to play, so an input or a setting that yields
// none fails the open.
void AudioOnly(TZIVadaru &player) { player.DisableDisplay = true; }

const TOpenErrorCase OpenErrorCases[] = {
    {"MissingFile", [] { return test::TempDir("missing") + "/nothing.wav"; }, AudioOnly,
     "%s: No such file or directory", "", false},
    {"NoAudioWhileDisplayDisabled", SubtitlesOnlyFile, AudioOnly,
     "There is no audio stream to play while display disabled.", "", false},
    {"NoAudioNorVideo", SubtitlesOnlyFile, [](TZIVadaru &) {},
     "Failed to open file \"%s\" or configure filtergraph", "", false},
    {"AudioAndDisplayDisabled", AudioFile,
     [](TZIVadaru &p) {
       // With both outputs off nothing could be played from any input, so this is the one case
       // where Open itself returns false.
       p.DisableAudio = true;
       p.DisableDisplay = true;
     },
     "Cannot disable audio and video/display at the same time.", "", true},
    {"ForcedDecoderUnknown", AudioFile,
     [](TZIVadaru &p) {
       AudioOnly(p);
       // The unknown name is only logged; the text remembered is the more general one about having
       // no audio stream.
       p.AudioCodecName = "nosuchdecoder";
     },
     "There is no audio stream to play while display disabled.",
     "No codec could be found with name \"nosuchdecoder\"", false},
    {"SpecifierMatchesNothing", AudioFile,
     [](TZIVadaru &p) {
       AudioOnly(p);
       // Specifiers count from 0, so this asks for a fourth audio stream, while the sine file has
       // one.
       p.WantedStreamSpec[AVMEDIA_TYPE_AUDIO] = "a:3";
     },
     "There is no audio stream to play while display disabled.",
     "Stream specifier a:3 does not match any audio stream", false},
};

class OpenErrorTest : public testing::TestWithParam<TOpenErrorCase> {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
  }
  test::TLogCapture log;
  TZIVadaru player;
  // Declared after the player it is bound to, so that it is destroyed before the player.
  test::TPlayerEvents events{player};
};

// Puts the name in place of the first "%s" only; a text without one comes back unchanged. With the
// name x.wav, "%s: No such file or directory" becomes "x.wav: No such file or directory".
std::string Filled(const char *text, const std::string &name) {
  std::string result(text);
  if (size_t at = result.find("%s"); at != std::string::npos) result.replace(at, 2, name);
  return result;
}

TEST_P(OpenErrorTest, ReportsItsTextAndTheFailure) {
  const TOpenErrorCase &c = GetParam();
  std::string file = c.File();
  c.Setup(player);
  bool opened = player.Open(file, 0, false);
  EXPECT_EQ(opened, !c.OpenRefuses);
  // The failure event is expected even when Open has returned false, so both kinds of case share
  // this wait.
  ASSERT_TRUE(events.WaitForOpenFailed()) << player.LastErrorMessage();
  std::string text = Filled(c.Text, file);
  EXPECT_EQ(player.LastErrorMessage(), text);
  EXPECT_TRUE(log.WaitFor(text));
  if (*c.Logged) {
    EXPECT_TRUE(log.WaitFor(c.Logged));
  }
  EXPECT_EQ(events.OpenFails, 1);
  EXPECT_EQ(events.OpenFailedThread, MainThreadId());
  EXPECT_EQ(events.FileOpens, 0);
  EXPECT_EQ(player.Session, nullptr);
  EXPECT_FALSE(player.OpenPending);
  // The failed open leaves nothing in the way of the next (whose settings are its own).
  player.DisableAudio = false;
  // A forced decoder or a specifier left over from the case would fail this open too.
  // DisableDisplay can stay as the case set it, since the sine file needs only audio.
  player.AudioCodecName = "";
  player.WantedStreamSpec[AVMEDIA_TYPE_AUDIO] = "";
  player.Options.Reset();
  ASSERT_TRUE(player.Open(AudioFile(), 0, false)) << player.LastErrorMessage();
  EXPECT_TRUE(events.WaitForState(psPlay));
}

INSTANTIATE_TEST_SUITE_P(Opens, OpenErrorTest, testing::ValuesIn(OpenErrorCases),
                         [](const testing::TestParamInfo<TOpenErrorCase> &info) { return info.param.Name; });

TEST(OptionsTest, ACodecOptionNoDecoderKnowsIsRefused) {
  // Without the libraries SetOption fails with a different text, before the option's name matters.
  test::LoadPlayerLibraries();
  test::TLogCapture log;
  TZIVadaru player;
  EXPECT_FALSE(player.SetOption("nosuchcodecoption", "1"));
  EXPECT_EQ(player.LastErrorMessage(), "Option nosuchcodecoption not found.");
  EXPECT_TRUE(log.WaitFor("Option nosuchcodecoption not found."));
  // An option of one decoder applies to the streams of that decoder only.
  EXPECT_TRUE(player.SetOption("drc_scale", "0.5")) << player.LastErrorMessage();
}

TEST(InputFormatTest, AnUnknownNameRaisesAndKeepsTheChoice) {
  test::LoadPlayerLibraries();
  TZIVadaru player;
  player.SetInputFormat("wav");
  // Kept to compare pointers after the failed call: the same pointer means the earlier choice
  // survived.
  const AVInputFormat *wav = player.InputFormat;
  ASSERT_NE(wav, nullptr);
  EXPECT_FALSE(player.InputFormatIsOwn);
  try {
    player.SetInputFormat("nosuchformat");
    ADD_FAILURE() << "no exception";
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "Unknown input format: nosuchformat");
  }
  EXPECT_EQ(player.InputFormat, wav);
  // An empty name is no error, unlike an unknown one: it clears the choice.
  player.SetInputFormat("");
  EXPECT_EQ(player.InputFormat, nullptr);
}

TEST(LibrariesTest, NothingOpensWithoutTheLibrariesAndLoadingThemHelps) {
  test::TLogCapture log;
  TFFLoader &loader = FFLoader();
  // Done before the player exists, so that the checks start without libraries even if an earlier
  // test in this process loaded them.
  loader.UnloadLibs(AllLibraries);
  {
    TZIVadaru player;
    test::TPlayerEvents events{player};
    EXPECT_FALSE(player.LibrariesLoaded());
    EXPECT_FALSE(player.Open("anything.wav", 0, false));
    EXPECT_EQ(player.LastErrorMessage(), "FFmpeg libraries not loaded.");
    EXPECT_EQ(events.OpenFails, 0);
    EXPECT_FALSE(player.SetOption("threads", "2"));
    EXPECT_EQ(player.LastErrorMessage(), "FFmpeg libraries not loaded.");
    EXPECT_TRUE(log.WaitFor("FFmpeg libraries not loaded."));

    // A library that cannot be loaded: the loader's text is the player's last error.
    loader.SetLibraryFileName(lkAVUtil, "libnosuchavutil.so.57");
    EXPECT_FALSE(player.LoadLibraries(""));
    // rfind with position 0 can match only at the very start, giving 0 for a match and npos
    // otherwise; what follows this prefix is left open.
    EXPECT_EQ(player.LastErrorMessage().rfind("Load library libnosuchavutil.so.57 error(#2)", 0), 0u)
        << player.LastErrorMessage();
    // The empty name takes back the override; with the wrong name still set, the next load would
    // fail as well.
    loader.SetLibraryFileName(lkAVUtil, "");
    ASSERT_TRUE(player.LoadLibraries("")) << player.LastErrorMessage();
    EXPECT_TRUE(player.LibrariesLoaded());
    EXPECT_TRUE(player.SetOption("threads", "2"));
  }
}

} // namespace
} // namespace ziv
