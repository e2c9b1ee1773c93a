// zivplay driven as a person drives it: keys and clicks in its window through the X server
// (xdotool), on an X server of each test's own; what they did read from the picture on the
// screen, the sound the sink heard, the window's geometry and the exit status.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

// Generous: the machine may be busy with other programs.
constexpr int StartMs = 60000;
constexpr int ActMs = 20000;

// The grey of a picture whose luma is y, as the screen shows it (limited range).
int ShownGrey(int y) { return int(std::lround((y - 16) * 255.0 / 219.0)); }

int CentreGrey(const TScreenshot &shot) {
  TRGBColor c = shot.Mean(shot.Width / 4, shot.Height / 4, shot.Width / 2, shot.Height / 2);
  return (int(c.R) + int(c.G) + int(c.B)) / 3;
}

// A grey clip whose luma tells the time: `base + step * floor(t / every)`, key pictures every
// `gop` seconds.
std::string TimedGreyClip(const std::string &name, int seconds, int base, int step, int every, int gop) {
  // Made once per build by name: the name carries what the content is made of.
  std::string named = name + "-" + std::to_string(seconds) + "-" + std::to_string(base) + "-" +
                      std::to_string(step) + "-" + std::to_string(every) + "-" + std::to_string(gop) + ".mp4";
  return MediaFile(named, "-f lavfi -i nullsrc=s=160x120:r=25:d=" + std::to_string(seconds) +
                             ",format=yuv420p,geq=lum='" + std::to_string(base) + "+" +
                             std::to_string(step) + "*floor(T/" + std::to_string(every) +
                             ")':cb=128:cr=128 -c:v libx264 -g " + std::to_string(gop * 25) +
                             " -keyint_min " + std::to_string(gop * 25) + " -sc_threshold 0");
}

class ZivplayKeysTest : public testing::Test {
protected:
  void SetUp() override {
    EnsureOwnDisplay();
    EnsureSoundServer();
  }
  // zivplay on the input with the switches; its window shows a picture when this returns.
  TProgramRun &Start(const std::string &input, std::vector<std::string> switches = {}) {
    std::vector<std::string> argv{ZIVPLAY_PROGRAM};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(input);
    run = std::make_unique<TProgramRun>(argv, TempDir("zivplay-keys") + "/zivplay.out");
    EXPECT_NE(run->Window(StartMs), 0u) << run->Output();
    return *run;
  }
  TScreenshot Shot() { return Screenshot(run->Window()); }
  // Waits until the centre of the picture shows that grey.
  bool ShowsGrey(int grey, TScreenshot &shot) {
    return WaitForScreen(run->Window(), [&](const TScreenshot &s) {
      return s.Width > 0 && std::abs(CentreGrey(s) - grey) <= 8;
    }, shot, ActMs);
  }
  std::unique_ptr<TProgramRun> run;
};

TEST_F(ZivplayKeysTest, SpaceStopsThePictureAndASecondPressPlaysOn) {
  TProgramRun &p = Start(MediaFile("zivplay-keys-moving.mp4",
                                   "-f lavfi -i testsrc2=size=320x240:rate=25:duration=60 -c:v libx264"));
  TScreenshot moving;
  ASSERT_TRUE(WaitForScreen(p.Window(), [](const TScreenshot &s) { return CentreGrey(s) > 20; }, moving, ActMs));
  // The window is named by the file.
  EXPECT_TRUE(WaitUntil([&] {
    return RunCommand("xdotool getwindowname " + std::to_string(p.Window())) ==
           "zivplay-keys-moving.mp4 - zivplay\n";
  }, ActMs)) << RunCommand("xdotool getwindowname " + std::to_string(p.Window()));
  p.Key("space");
  ASSERT_TRUE(p.WaitForOutput("[Info] Pause")) << p.Output();
  // The last picture may still be on its way when the key is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TScreenshot first = Shot();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TScreenshot second = Shot();
  EXPECT_EQ(first.RGB, second.RGB) << "the picture stands while paused";

  p.Key("p");
  ASSERT_TRUE(p.WaitForOutput("[Info] Play")) << p.Output();
  TScreenshot later;
  EXPECT_TRUE(WaitForScreen(p.Window(), [&](const TScreenshot &s) { return s.RGB != first.RGB; }, later, ActMs))
      << "the pictures move again";
  EXPECT_TRUE(p.Running());
}

// The keys seek precisely, the wheel and a right click to the key picture; each tells where
// it went. The clip's grey steps every 10 s, with a key picture at each step.
TEST_F(ZivplayKeysTest, ArrowsWheelAndRightClickSeekWhereTheySay) {
  const int base = 40, step = 16;
  TProgramRun &p = Start(TimedGreyClip("zivplay-keys-steps", 120, base, step, 10, 10));
  TScreenshot shot;
  ASSERT_TRUE(ShowsGrey(ShownGrey(base), shot)) << CentreGrey(shot);

  // Paused, the picture of each seek stays until the next: nothing depends on how fast the
  // machine is. Each seek tells where it went ("1:00 / 2:00"): in the block it shows.
  p.Key("space");
  ASSERT_TRUE(p.WaitForOutput("[Info] Pause")) << p.Output();
  const struct {
    const char *Action;
    int Block;
  } steps[] = {
      {"right click at 1/2", 6}, {"Left", 5}, {"Right", 6}, {"Down", 0},
      {"Up", 6}, {"wheel up", 7}, {"right click at 3/4", 9},
  };
  const std::string told = " / 2:00\n";
  for (const auto &s : steps) {
    SCOPED_TRACE(s.Action);
    size_t before = CountOf(p.Output(), told);
    std::string action = s.Action;
    if (action == "right click at 1/2")
      p.Click(Shot().Width / 2, Shot().Height / 2, 3);
    else if (action == "right click at 3/4")
      p.Click(Shot().Width * 3 / 4, Shot().Height / 2, 3);
    else if (action == "wheel up")
      p.Click(Shot().Width / 2, Shot().Height / 2, 4);
    else
      p.Key(action);
    ASSERT_TRUE(p.WaitForOutput(told, int(before) + 1)) << p.Output();
    std::string out = p.Output();
    size_t end = out.rfind(told), line = out.rfind("[Info] ", end);
    int minutes = 0, seconds = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + line, "[Info] %d:%d", &minutes, &seconds), 2) << out.substr(line);
    EXPECT_EQ((minutes * 60 + seconds) / 10, s.Block) << out.substr(line, end - line);
    int grey = ShownGrey(base + step * s.Block);
    EXPECT_TRUE(ShowsGrey(grey, shot)) << "shows " << CentreGrey(shot) << ", not " << grey;
  }
}

TEST_F(ZivplayKeysTest, QOrEscQuitsAtOnceWithSuccess) {
  for (const char *key : {"q", "Escape"}) {
    SCOPED_TRACE(key);
    TProgramRun &p = Start(MediaFile("zivplay-keys-long.mp4",
                                     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=120 "
                                     "-f lavfi -i sine=duration=120 -c:v libx264 -c:a aac"));
    ASSERT_TRUE(p.WaitForOutput("[Info] Current render driver")) << p.Output();
    auto pressed = std::chrono::steady_clock::now();
    p.Key(key);
    // Long before the input's end (120 s).
    ASSERT_TRUE(p.WaitForEnd(ActMs)) << p.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(60));
    EXPECT_EQ(p.ExitStatus(), 0) << p.Output();
    run.reset();
  }
}

TEST_F(ZivplayKeysTest, FAndADoubleClickMakeTheWindowFullscreenAndBack) {
  TOwnWindowManager manager;
  ASSERT_TRUE(manager.Up());
  std::string clip = MediaFile("zivplay-keys-moving.mp4",
                               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=60 -c:v libx264");
  Start(clip);
  auto size = [&] {
    std::string info = RunCommand("xwininfo -id " + std::to_string(run->Window()));
    auto read = [&](const char *what) {
      size_t at = info.find(what);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(what));
    };
    return std::to_string(read("Width: ")) + "x" + std::to_string(read("Height: "));
  };
  const struct {
    const char *Action;
    const char *Says, *Size;
  } steps[] = {
      {"f", "[Info] Fullscreen", "1280x720"},
      {"f", "[Info] Window", "320x240"},
      {"double click", "[Info] Fullscreen", "1280x720"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.Action);
    size_t told = CountOf(run->Output(), s.Says);
    if (std::string(s.Action) == "double click")
      run->Click(100, 100, 1, 2);
    else
      run->Key(s.Action);
    EXPECT_TRUE(run->WaitForOutput(s.Says, int(told) + 1)) << run->Output();
    EXPECT_TRUE(WaitUntil([&] { return size() == s.Size; }, ActMs)) << size();
  }

  // And from the start with --fullscreen.
  run.reset();
  Start(clip, {"--fullscreen"});
  EXPECT_TRUE(WaitUntil([&] { return size() == "1280x720"; }, ActMs)) << size();
}

// Two audio tracks of different tones: `a` switches from the first to the second while it
// plays, as the sink hears it.
TEST_F(ZivplayKeysTest, TheAKeySwitchesToTheOtherAudioTrack) {
  TOwnSoundServer server("zivplay-keys-sound");
  ASSERT_TRUE(server.Start()) << server.Log();
  std::string clip = MediaFile("zivplay-keys-two-tones.mkv",
                               "-f lavfi -i testsrc2=size=160x120:rate=25:duration=60 "
                               "-f lavfi -i sine=frequency=440:duration=60 "
                               "-f lavfi -i sine=frequency=1000:duration=60 "
                               "-map 0 -map 1 -map 2 -c:v libx264 -c:a flac "
                               "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
                               "-metadata:s:a:1 title=Second");
  TSinkRecorder recorder(server.SinkName());
  TProgramRun &p = Start(clip);
  auto toneNow = [&] {
    size_t from = recorder.Samples().size();
    WaitUntil([&] { return recorder.Samples().size() >= from + TSinkRecorder::Rate / 2; }, ActMs);
    std::vector<int16_t> heard = recorder.Samples();
    return Frequency(heard, from, heard.size(), TSinkRecorder::Rate);
  };
  EXPECT_TRUE(WaitUntil([&] { return std::abs(toneNow() - 440) < 20; }, ActMs)) << "the first track";
  p.Key("a");
  ASSERT_TRUE(p.WaitForOutput("[Info] Audio 2/2 (fra) 'Second'")) << p.Output();
  EXPECT_TRUE(WaitUntil([&] { return std::abs(toneNow() - 1000) < 30; }, ActMs)) << "the second track";
  p.Key("a");
  ASSERT_TRUE(p.WaitForOutput("[Info] Audio 1/2 (eng)")) << p.Output();
  EXPECT_TRUE(WaitUntil([&] { return std::abs(toneNow() - 440) < 20; }, ActMs)) << "back to the first";
}

// --start on a file with key pictures 10 s apart: the first picture on the screen is the one
// of 7 s, not the key picture at 0 s before it (its grey tells its second).
TEST_F(ZivplayKeysTest, StartSevenShowsThePictureOfSevenSecondsFirst) {
  const int base = 30, step = 15;
  std::string clip = TimedGreyClip("zivplay-keys-seconds", 12, base, step, 1, 10);
  Start(clip, {"--start", "7", "--no-audio"});
  // Every screenshot from the window's first on: nothing of before 7 s shows in any.
  int seven = ShownGrey(base + 7 * step), black = ShownGrey(16);
  std::vector<int> seen;
  WaitUntil([&] {
    TScreenshot s = Shot();
    int grey = s.Width > 0 ? CentreGrey(s) : black;
    if (grey > black + 8) seen.push_back(grey);
    return !seen.empty() && seen.back() >= seven - 8;
  }, ActMs);
  ASSERT_FALSE(seen.empty()) << "no picture came";
  EXPECT_NEAR(seen.front(), seven, 8) << "the first picture shown is of " << (seen.front() - ShownGrey(base)) / (ShownGrey(base + step) - ShownGrey(base)) << " s";
  for (int grey : seen) EXPECT_GE(grey, seven - 8);
}

// A bad value is refused before anything plays, with a reason and status 2; ffplay's own
// switches inside --options too, naming the switch of zivplay's that does it.
TEST_F(ZivplayKeysTest, BadSwitchValuesAreRefusedWithTheirReason) {
  std::string clip = MediaFile("zivplay-keys-short.mp4",
                               "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v libx264");
  const struct {
    std::string Arguments, Says;
  } cases[] = {
      {"--start 1:75", "--start needs a time in seconds or [[h:]m:]s (90, 1:30, 0:07.5), not \"1:75\""},
      {"--start -3", "--start needs a time"},
      {"--loop -1", "--loop needs a whole number of rounds (0 for ever), not \"-1\""},
      {"--speed 5", "--speed needs a number from 0.25 to 4, not \"5\""},
      {"--speed nan", "--speed needs a number from 0.25 to 4"},
      {"--volume 101", "--volume needs a whole number from 0 to 100, not \"101\""},
      {"--audio-track x", "--audio-track needs a track number (1 the first, 0 none), not \"x\""},
      {"--sub-track -1", "--sub-track needs a track number"},
      {"--sub-file /nonexistent/subs.srt", "--sub-file: cannot read \"/nonexistent/subs.srt\": No such file"},
      {"--vf ''", "--vf needs a filter description"},
      {"--options '-ss 5'", "--options: -ss is a switch of ffplay's own, which the media libraries do not know; use --start TIME"},
      {"--options '-ast 2'", "--options: -ast is a switch of ffplay's own, which the media libraries do not know; use --audio-track N"},
      {"--options '-loop 0'", "--options: -loop is a switch of ffplay's own, which the media libraries do not know; use --loop N"},
      {"--options '-fflags nobuffer -vf hflip'", "--options: -vf is a switch of ffplay's own, which the media libraries do not know; use --vf FILTERS"},
      {"--options '-nosuchoption 1'", "--options: Option nosuchoption not found."},
      // Known once the input is open: the clip has one video track and no sound.
      {"--audio-track 2", "--audio-track 2: the input has 0 audio tracks"},
      {"--video-track 2", "--video-track 2: the input has no video track 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Arguments);
    int status = -1;
    std::string out = RunCommand(std::string(ZIVPLAY_PROGRAM) + " " + c.Arguments + " --exit-at-end '" + clip + "' 2>&1", &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("zivplay: " + c.Says), std::string::npos) << out;
  }
}

TEST_F(ZivplayKeysTest, HelpListsTheKeys) {
  int status = -1;
  std::string out = RunCommand(std::string(ZIVPLAY_PROGRAM) + " --help", &status);
  EXPECT_EQ(status, 0);
  for (const char *line : {"Keys and mouse in the window:", "  space, p                pause or play on",
                           "  q, Esc                  quit", "  j                       next subtitle track, or none",
                           "  right click             go to that point of the input"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

} // namespace
} // namespace ziv
