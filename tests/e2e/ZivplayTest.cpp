// The command-line player run as a program on real files and the test devices.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StallingServer.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using test::WaitUntil;

// The shell joins standard error to standard output, so the returned text holds log lines and
// error messages as well as what was printed. The arguments reach the shell as they are: a caller
// must quote paths itself.
std::string Zivplay(const std::string &arguments, int *status) {
  return test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " " + arguments + " 2>&1", status);
}

class ZivplayTest : public testing::Test {
protected:
  void SetUp() override {
    test::EnsureDisplay();
    test::EnsureSoundServer();
    // The tests below rely on these properties: the title, the two seconds, the H.264 picture and
    // the AAC sound are what the --info test looks for.
    clip = test::MediaFile("zivplay-clip.mp4",
                           "-f lavfi -i sine=frequency=1000:duration=2 -f lavfi -i "
                           "testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -c:a aac "
                           "-metadata title=Clip");
  }
  std::string clip;
};

TEST_F(ZivplayTest, InfoPrintsTheDescriptionOfTheInput) {
  int status = -1;
  std::string out = Zivplay("--info '" + clip + "'", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char *line : {"File Name: ", "Format Name: mov,mp4,m4a,3gp,3g2,mj2", "title           : Clip",
                           "Duration: 00:00:02.000, start: 0.000000", "Video: h264", "Audio: aac"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// --info describes what the libraries can open, whether or not the player could play it
// without a screen.
TEST_F(ZivplayTest, InfoDescribesInputsWithoutSoundOrWithoutPicture) {
  const struct {
    const char *Name;
    // Shell text and not just a path: the file cases bring their own quotes, the capture case its
    // switches.
    std::string Arguments;
    std::vector<std::string> Says;
  } cases[] = {
      {"VideoOnlyTs",
       "'" + test::MediaFile("zivplay-video.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                                 "-c:v mpeg2video") + "'",
       {"Format Name: mpegts", "Video: mpeg2video"}},
      {"VideoOnlyMp4",
       "'" + test::MediaFile("zivplay-video.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                                  "-c:v libx264 -preset ultrafast") + "'",
       {"Format Name: mov,mp4,m4a,3gp,3g2,mj2", "Video: h264"}},
      {"AudioOnlyWav",
       "'" + test::MediaFile("zivplay-audio.wav", "-f lavfi -i sine=duration=1 -c:a pcm_s16le") + "'",
       {"Format Name: wav", "Audio: pcm_s16le"}},
      {"CapturePattern", "--format capture --test-sources 'video=Test Pattern'",
       {"Format Name: capture", "File Size: 0 Byte", "Video: "}},
  };
  for (const auto &c : cases) {
    int status = -1;
    std::string out = Zivplay("--info " + c.Arguments, &status);
    EXPECT_EQ(status, 0) << c.Name << "\n" << out;
    EXPECT_NE(out.find("File Name: "), std::string::npos) << c.Name << "\n" << out;
    for (const std::string &piece : c.Says)
      EXPECT_NE(out.find(piece), std::string::npos) << c.Name << ": " << piece << "\n" << out;
  }
}

// SIGTERM while the open waits on a source that never sends: the run does not claim success,
// and its last line says it was interrupted.
TEST_F(ZivplayTest, AnInterruptedRunSaysSoAndDoesNotClaimSuccess) {
  for (const char *mode : {"", "--info "}) {
    // A new server for each mode, so that the connection counted below is the one of this run.
    test::TStallingServer server({}, 0);
    std::string out = test::TempDir("e2e-interrupted") + "/out.txt";
    // With exec the shell is replaced by the player and the pid stays the same, so the signal and
    // the exit status below are the player's and not a shell's. The output goes to a file, which
    // is read once the process has ended.
    std::string command = std::string("exec ") + ZIVPLAY_PROGRAM + " " + mode +
                          "--format mpegts " + server.Url() + " >'" + out + "' 2>&1";
    // Forked here because the test needs the pid to send a signal while the program still runs.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    // The result is only kept here and checked after the kill and the wait, so a run that never
    // connects is still ended and reaped.
    bool connected = WaitUntil([&] { return server.Connections() > 0; }, 20000);
    // The open is under way and waits for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    EXPECT_TRUE(connected) << mode;
    std::string text = test::RunCommand("cat '" + out + "'");
    // True only if the program ended by exiting; a process killed by the signal itself would fail
    // here.
    ASSERT_TRUE(WIFEXITED(raw)) << mode << text;
    // By shell custom a death by signal N is told as 128 + N: SIGTERM is 15, so 143. A failed exec
    // of the shell would give 127 instead.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM) << mode << text;
    EXPECT_NE(text.find("zivplay: interrupted by SIGTERM"), std::string::npos) << mode << text;
    // This is FFmpeg's text for an open aborted by its interrupt callback; it must not be given to
    // the user as the reason.
    EXPECT_EQ(text.find("Immediate exit requested"), std::string::npos) << mode << text;
  }
}

TEST_F(ZivplayTest, AnAudioPlaybackRunsToItsEnd) {
  int status = -1;
  std::string out = Zivplay("--no-display --exit-at-end '" + clip + "'", &status);
  EXPECT_EQ(status, 0) << out;
  // This is a log line; it is found here because the helper joins standard error to the output.
  EXPECT_NE(out.find("reach end of file"), std::string::npos) << out;
}

TEST_F(ZivplayTest, TheCaptureTestToneIsDescribed) {
  int status = -1;
  std::string out = Zivplay("--info --test-sources --format capture 'audio=Test Tone'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Format Name: capture"), std::string::npos) << out;
  EXPECT_NE(out.find("File Size: 0 Byte"), std::string::npos) << out;
}

TEST_F(ZivplayTest, BadInputAndSwitchesFailClearly) {
  const struct {
    std::string Arguments;
    int Status;
    std::string Says;
  } cases[] = {
      {"--no-display /nonexistent/clip.mp4", 1, "/nonexistent/clip.mp4: No such file or directory"},
      {"--format nosuchformat x", 1, "Unknown input format: nosuchformat"},
      {"--sync sometimes x", 2, "--sync takes audio, video or ext"},
      {"--bogus", 2, "unknown switch --bogus"},
      {"", 2, "no input given"},
      {"--log-file '' x", 2, "--log-file needs a file name"},
      {"--window 0x7fffff3 --exit-at-end '" + clip + "'", 1, "is not a window of the display"},
  };
  for (const auto &c : cases) {
    int status = -1;
    std::string out = Zivplay(c.Arguments, &status);
    EXPECT_EQ(status, c.Status) << c.Arguments << "\n" << out;
    EXPECT_NE(out.find(c.Says), std::string::npos) << c.Arguments << "\n" << out;
  }
}

// Values a numeric switch does not mean are refused before anything plays, never read as "no
// limit" or as the default; the clip is short, so a value taken would end in a played run.
TEST_F(ZivplayTest, NumericSwitchesRefuseValuesOutsideTheirMeaning) {
  const struct {
    const char *Switch;
    std::vector<const char *> Values;
    std::string Says;
  } cases[] = {
      {"--duration", {"-5", "0", "-0", "nan", "inf", "-inf", "1e999"}, "needs a finite number above 0"},
      {"--duration", {"", "5s", "five"}, "needs a number"},
      {"--aspect", {"nan", "inf", "-inf", "1e999"}, "needs a finite number"},
      {"--aspect", {"", "4:3"}, "needs a number"},
      {"--window", {"-1", "-5", " 5", "0x20000000", "99999999999999999999", "0"}, "needs an X11 window id"},
  };
  for (const auto &c : cases)
    for (const char *value : c.Values) {
      SCOPED_TRACE(std::string(c.Switch) + " '" + value + "'");
      int status = -1;
      std::string out = Zivplay(std::string(c.Switch) + " '" + value + "' --exit-at-end '" + clip + "'", &status);
      EXPECT_EQ(status, 2) << out;
      EXPECT_NE(out.find(std::string("zivplay: ") + c.Switch + " " + c.Says + ", not \"" + value + "\""),
                std::string::npos)
          << out;
    }
}

// Without a display the run fails before it plays, saying so, unless --no-display asked for
// sound alone or SDL_VIDEODRIVER for a driver that draws nowhere. A Wayland display of the machine running the tests is kept out of the way.
TEST_F(ZivplayTest, WithoutADisplayOnlyNoDisplayPlays) {
  const struct {
    const char *Environment;
    const char *Switches;
    int Status;
    std::string Says;
  } cases[] = {
      {"-u DISPLAY", "", 1, "zivplay: cannot reach a display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {"DISPLAY=:9999", "", 1, "zivplay: cannot reach a display (DISPLAY=\":9999\")"},
      {"DISPLAY=:9999", "--window 0x7fffff3", 1, "zivplay: cannot reach a display (DISPLAY=\":9999\")"},
      {"-u DISPLAY", "--no-display", 0, "reach end of file"},
      {"DISPLAY=:9999", "--no-display", 0, "reach end of file"},
      // A video driver the user names is the one used, one that draws nowhere too.
      {"-u DISPLAY SDL_VIDEODRIVER=dummy", "", 0, "Current video driver: dummy"},
      {"SDL_VIDEODRIVER=nosuchdriver", "", 1, "zivplay: Video driver \"nosuchdriver\" not available"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Environment) + " " + c.Switches);
    int status = -1;
    std::string out = test::RunCommand(std::string("env -u WAYLAND_DISPLAY ") + c.Environment + " " +
                                           ZIVPLAY_PROGRAM + " --exit-at-end " + c.Switches + " '" + clip +
                                           "' 2>&1",
                                       &status);
    EXPECT_EQ(status, c.Status) << out;
    EXPECT_NE(out.find(c.Says), std::string::npos) << out;
    if (c.Status != 0) {
      EXPECT_EQ(out.find("reach end of file"), std::string::npos) << "nothing plays\n" << out;
    }
  }
}

// The value of one key of zivplay's statistics line; NaN when the key is missing or null.
double Figure(const std::string &out, const std::string &key) {
  size_t at = out.find("\"" + key + "\": ");
  if (at == std::string::npos) return NAN;
  // The 4 covers the two quotes, the colon and the space: for frames_shown, 12 letters long, the
  // number starts 16 characters after the match.
  const char *start = out.c_str() + at + key.size() + 4;
  char *end = nullptr;
  double value = std::strtod(start, &end);
  // Nothing converted, as with null, leaves end at start. NaN fails every ordered or equal
  // comparison, so a missing figure fails the checks below instead of passing as 0.
  return end == start ? NAN : value;
}

TEST_F(ZivplayTest, StatsTellWhatWasShownDroppedAndHowLiveItWas) {
  const struct {
    std::string Arguments;
    // Kept far below the full count so that a slow machine passes: 30 pictures a second for 5 s
    // would be 150, and 30 are asked for.
    int AtLeastShown;
    bool Latency;
    // On the audio clock a busy machine may make a picture late, and a capture input drops
    // the pictures a stall left behind; on the picture clock nothing is ever dropped late.
    bool NoLateDrops;
  } cases[] = {
      {"--exit-at-end '" + clip + "'", 1, false, false},
      {"--format lavfi testsrc2=size=640x480:rate=30 --duration 5", 30, false, true},
      {"--test-sources --format capture 'video=Test Pattern' --duration 3", 10, true, false},
  };
  for (const auto &c : cases) {
    int status = -1;
    std::string out = Zivplay("--stats --log-level error " + c.Arguments, &status);
    EXPECT_EQ(status, 0) << c.Arguments << "\n" << out;
    EXPECT_GE(Figure(out, "frames_shown"), c.AtLeastShown) << out;
    EXPECT_GE(Figure(out, "frames_dropped_early"), 0) << out;
    if (c.NoLateDrops) {
      EXPECT_EQ(Figure(out, "frames_dropped_late"), 0) << out;
    }
    EXPECT_GT(Figure(out, "open_to_first_picture_ms"), 0) << out;
    // Checked both ways: the capture input must give a latency, and the file and the generated
    // picture must give none.
    EXPECT_EQ(!std::isnan(Figure(out, "latency_ms_median")), c.Latency) << out;
    EXPECT_EQ(!std::isnan(Figure(out, "latency_ms_p95")), c.Latency) << out;
    // Starts at the last opening brace, which leaves out log lines printed before the statistics.
    std::printf("%s\n", out.substr(out.rfind("{")).c_str());
  }
}

} // namespace
} // namespace ziv
