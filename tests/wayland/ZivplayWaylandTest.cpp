// zivplay as a native Wayland client: its own window on the compositor, the renderer it picks
// there, and the SDL drivers a user names.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/OwnWaylandSession.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr const char *MovingPattern = "testsrc2=size=640x360:rate=30";

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

const char *const OwnWindowText = "pictures go to a Wayland window of zivplay's own";

// The pattern's six colour bars side by side across the whole picture (or its top left
// width x height): most of the middle of each bar has its colour (the pattern's moving shapes
// cross them).
bool ShowsTheBars(const test::TScreenshot &shot, std::string *why = nullptr, int width = 0, int height = 0) {
  const TRGBColor bars[] = {test::Red,  test::Lime,    {255, 255, 0},
                            test::Blue, test::Magenta, {0, 255, 255}};
  if (width <= 0) width = shot.Width;
  if (height <= 0) height = shot.Height;
  bool all = shot.Width > 0;
  for (int i = 0; i < 6 && all; ++i) {
    int x = width * (4 * i + 1) / 24, w = width / 12;
    int y = height / 10, h = height / 2;
    int near = shot.Count(x, y, w, h, bars[i], 60);
    if (near < w * h * 6 / 10) {
      all = false;
      if (why)
        *why = "bar " + std::to_string(i) + ": " + std::to_string(near) + " of " +
               std::to_string(w * h) + " pixels near " + test::ToString(bars[i]) + ", mean " +
               test::ToString(shot.Mean(x, y, w, h));
    }
  }
  return all;
}

class ZivplayWaylandTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(session.Start()) << session.Error();
    test::EnsureSoundServer();
    dir = test::TempDir("zivplay-wayland-" +
                        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { test::StopServer(player); }

  // Starts zivplay on the session (without DISPLAY unless withX) with the arguments, and
  // variables (NAME=value) of its own; its output goes to output.log, its log to zivplay.log.
  void StartZivplay(const std::vector<std::string> &arguments,
                    const std::vector<std::string> &variables = {}, bool withX = false) {
    std::vector<std::string> argv = session.EnvCommand(withX);
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(ZIVPLAY_PROGRAM);
    argv.insert(argv.end(), {"--log-file", LogPath()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    player = test::StartServer(argv, dir + "/output.log");
    ASSERT_GT(player, 0);
  }
  std::string LogPath() const { return dir + "/zivplay.log"; }
  // Waits until the log holds the text; false when zivplay ended first or it never came.
  bool WaitForLog(const std::string &text) {
    return test::WaitUntil([&] { return FileText(LogPath()).find(text) != std::string::npos; },
                           30000);
  }
  std::string Output() const { return FileText(dir + "/output.log") + FileText(LogPath()); }
  // zivplay's exit status once it ended (left for TearDown to reap), -1 while it runs or when
  // a signal ended it.
  bool Ended(int &status) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(player), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != player)
      return false;
    status = info.si_code == CLD_EXITED ? info.si_status : -1;
    return true;
  }

  test::TOwnWaylandSession session{"zivplay", {.XWayland = true}};
  std::string dir;
  int player = -1;
};

// Without DISPLAY, on OpenGL of the processor, zivplay opens a window of its own on the
// compositor, drawn from shared memory; the pattern fills the desktop's output there, and it
// moves.
TEST_F(ZivplayWaylandTest, ShowsAMovingPatternInItsOwnWindow) {
  StartZivplay({"--no-audio", "--format", "lavfi", MovingPattern});
  ASSERT_TRUE(WaitForLog(OwnWindowText)) << Output();
  test::TScreenshot first, second;
  // The pattern's colour bars: a desktop without the window is black all over.
  bool shown = test::WaitUntil(
      [&] {
        first = session.Screenshot();
        return test::MeanLuma(first) > 40.0;
      },
      30000);
  ASSERT_TRUE(shown) << "mean luma " << test::MeanLuma(first) << "\n" << Output();
  bool moved = test::WaitUntil(
      [&] {
        second = session.Screenshot();
        return test::DifferentPixels(first, second) > 200;
      },
      30000);
  EXPECT_TRUE(moved) << test::DifferentPixels(first, second) << " pixels changed\n" << Output();
  // The window fills the output: the pattern's bars across all of it.
  std::string why;
  EXPECT_TRUE(ShowsTheBars(second, &why)) << why;
}

// The compositor gives zivplay's own window another size: the pictures are drawn at that
// size. Its close (the compositor's kill) ends zivplay at once, with success.
TEST_F(ZivplayWaylandTest, OwnWindowFollowsTheCompositorsSizeAndClose) {
  StartZivplay({"--no-audio", "--format", "lavfi", MovingPattern});
  ASSERT_TRUE(WaitForLog(OwnWindowText)) << Output();
  std::string why;
  test::TScreenshot shot;
  ASSERT_TRUE(test::WaitUntil([&] { return ShowsTheBars(session.Screenshot(), &why); }, 30000)) << why;
  int status = -1;
  std::string said = session.Message(
      "'[app_id=zivplay] floating enable, resize set 640 360, move position 0 0'", &status);
  ASSERT_EQ(status, 0) << said;
  // The bars fill the window's 640x360; the output around it is black.
  bool resized = test::WaitUntil(
      [&] {
        shot = session.Screenshot();
        return ShowsTheBars(shot, &why, 640, 360) &&
               shot.Count(660, 380, 600, 320, {0, 0, 0}, 8) == 600 * 320;
      },
      30000);
  EXPECT_TRUE(resized) << why << ", around the window: mean "
                       << test::ToString(shot.Mean(660, 380, 600, 320)) << "\n" << Output();
  said = session.Message("'[app_id=zivplay] kill'", &status);
  ASSERT_EQ(status, 0) << said;
  int exitStatus = -1;
  ASSERT_TRUE(test::WaitUntil([&] { return Ended(exitStatus); }, 30000)) << Output();
  EXPECT_EQ(exitStatus, 0) << Output();
}

// On a desktop whose OpenGL draws on the processor (llvmpipe here), an SDL window the user asks
// for natively (SDL_VIDEODRIVER=wayland) keeps SDL's OpenGL renderer, unfiltered (SDL's
// Wayland driver has no pixels of a window's own for its software renderer, so a software
// renderer asked for ends there too), a window through XWayland takes the software renderer,
// and another renderer the user names is the one that draws. Each shows the pattern.
TEST_F(ZivplayWaylandTest, PicksACheapRendererAndTheOneTheUserNames) {
  const struct {
    const char *Name;
    std::vector<std::string> Variables;
    bool ThroughX;
    const char *Renderer, *Says;
  } cases[] = {
      {"Native", {"SDL_VIDEODRIVER=wayland"}, false, "opengl", "gives a window no pixels of its own: pictures go through OpenGL, unfiltered"},
      {"NativeSoftware", {"SDL_RENDER_DRIVER=software"}, false, "opengl", "no window pixels of its own on the video driver wayland"},
      {"NativeGLES", {"SDL_RENDER_DRIVER=opengles2"}, false, "opengles2", ""},
      {"XWayland", {"SDL_VIDEODRIVER=x11"}, true, "software", "pictures go through the software renderer"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(LogPath());
    StartZivplay({"--no-audio", "--format", "lavfi", MovingPattern}, c.Variables, c.ThroughX);
    ASSERT_TRUE(WaitForLog("Current render driver: ")) << Output();
    std::string log = FileText(LogPath());
    EXPECT_NE(log.find(std::string("Current render driver: ") + c.Renderer + ","), std::string::npos) << log;
    EXPECT_NE(log.find(c.Says), std::string::npos) << log;
    test::TScreenshot shot;
    std::string why;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          shot = session.Screenshot();
          return ShowsTheBars(shot, &why);
        },
        30000))
        << why;
    test::StopServer(player);
    player = -1;
    // The next window is alone on the output only once this one has gone.
    ASSERT_TRUE(test::WaitUntil([&] { return test::MeanLuma(session.Screenshot()) < 1.0; }, 30000));
  }
}

// With both XWayland's DISPLAY and WAYLAND_DISPLAY set, the drivers a user names in SDL's
// variables (one name, any letter case, or SDL's own list) are the ones that play; without a
// name SDL's own order stands.
TEST_F(ZivplayWaylandTest, HonoursTheDriversTheUserNames) {
  const struct {
    const char *Name;
    std::vector<std::string> Variables;
    const char *Video, *Audio;
  } cases[] = {
      {"Wayland", {"SDL_VIDEODRIVER=wayland"}, "wayland", "pulseaudio"},
      {"X11", {"SDL_VIDEODRIVER=x11"}, "x11", "pulseaudio"},
      {"LetterCase", {"SDL_VIDEODRIVER=Wayland"}, "wayland", "pulseaudio"},
      {"WaylandFirst", {"SDL_VIDEODRIVER=wayland,x11"}, "wayland", "pulseaudio"},
      {"X11First", {"SDL_VIDEODRIVER=x11,wayland"}, "x11", "pulseaudio"},
      {"Unset", {"-u SDL_VIDEODRIVER", "-u SDL_AUDIODRIVER"}, "x11", "pulseaudio"},
      {"AudioDummy", {"SDL_VIDEODRIVER=wayland", "SDL_AUDIODRIVER=dummy"}, "wayland", "dummy"},
      {"AudioList", {"SDL_VIDEODRIVER=wayland", "SDL_AUDIODRIVER=dummy,pulseaudio"}, "wayland",
       "dummy"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(LogPath());
    std::string variables = "env ";
    for (const std::string &v : c.Variables) variables += v + " ";
    int status = -1;
    std::string out = test::RunCommand(session.ShellPrefix(true) + variables + ZIVPLAY_PROGRAM +
                                           " --log-file '" + LogPath() +
                                           "' --duration 1 --format lavfi "
                                           "testsrc2=size=320x240:rate=30 2>&1",
                                       &status);
    // The drivers start with SDL, before anything plays: what the run showed is not asked.
    std::string log = FileText(LogPath()) + out;
    EXPECT_NE(log.find(std::string("Current video driver: ") + c.Video + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Current audio driver: ") + c.Audio + "\n"), std::string::npos) << log;
  }
}

} // namespace
} // namespace ziv
