// zivplay as a native Wayland client: its own window on the compositor, the renderer it picks
// there, and the SDL drivers a user names.
#include <signal.h>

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

class ZivplayWaylandTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(session.Start()) << session.Error();
    test::EnsureSoundServer();
    dir = test::TempDir("zivplay-wayland-" +
                        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { test::StopServer(player); }

  // Starts zivplay on the session (without DISPLAY) with the arguments; its output goes to
  // output.log, its log to zivplay.log.
  void StartZivplay(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = session.EnvCommand(false);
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

  test::TOwnWaylandSession session{"zivplay", {.XWayland = true}};
  std::string dir;
  int player = -1;
};

// Without DISPLAY, zivplay opens its own window on the compositor, the pattern fills the
// desktop's output there, and it moves.
TEST_F(ZivplayWaylandTest, ShowsAMovingPatternInItsOwnWindow) {
  StartZivplay({"--no-audio", "--format", "lavfi", MovingPattern});
  ASSERT_TRUE(WaitForLog("Current video driver: wayland")) << Output();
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
  // The window fills the output: the pattern's six bars side by side across all of it.
  const TRGBColor bars[] = {test::Red,  test::Lime,    {255, 255, 0},
                            test::Blue, test::Magenta, {0, 255, 255}};
  for (int i = 0; i < 6; ++i) {
    int x = second.Width * (2 * i + 1) / 12, y = second.Height * 35 / 100;
    TRGBColor seen = second.Mean(x - 10, y - 10, 20, 20);
    EXPECT_TRUE(test::Near(seen, bars[i], 60))
        << "bar " << i << ": " << test::ToString(seen) << " instead of " << test::ToString(bars[i]);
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
    std::string log = FileText(LogPath());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(log.find(std::string("Current video driver: ") + c.Video + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Current audio driver: ") + c.Audio + "\n"), std::string::npos) << log;
  }
}

} // namespace
} // namespace ziv
