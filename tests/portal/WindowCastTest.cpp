// A window cast through the desktop portal, resized while zivplay shows it: gnome-shell's
// mutter keeps the stream at its monitor's size and tells the window's size by each buffer's
// crop, so the pictures shown take each new size and keep coming.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/OwnGnomeSession.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/ShareDialog.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr const char *WindowTitle = "lumacap-cast-me";
constexpr int DialogMilliseconds = 20000, PictureMilliseconds = 20000;
// How long zivplay plays; its end is waited for, not timed.
constexpr const char *PlaySeconds = "20";
constexpr int ExitMilliseconds = 60000;
// More pictures than a few stragglers of the first size: the cast flowed on at the new ones.
constexpr int EnoughPictures = 30;

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The sizes of the engine's "Video frame changed ... to size:WxH" lines, in order.
std::vector<std::pair<int, int>> SizeChanges(const std::string &log) {
  static const std::regex line("Video frame changed from size:\\d+x\\d+ \\S+ \\S+ to size:(\\d+)x(\\d+)");
  std::vector<std::pair<int, int>> sizes;
  for (std::sregex_iterator m(log.begin(), log.end(), line), end; m != end; ++m)
    sizes.push_back({std::stoi((*m)[1]), std::stoi((*m)[2])});
  return sizes;
}

int Exited(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128) : -1;
}

TEST(WindowCastTest, AResizedWindowKeepsPlayingAtItsNewSize) {
  test::TOwnGnomeSession session("window-cast", {.Shell = true});
  ASSERT_TRUE(session.Start()) << session.Error();
  std::string folder = session.RuntimeDir();
  // A managed X11 window of the session's Xwayland that paints all the time.
  int painter = test::StartServer({"env", "SDL_VIDEODRIVER=x11", "ffplay", "-loglevel", "error", "-window_title",
                                   WindowTitle, "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-x", "320",
                                   "-y", "240"},
                                  folder + "/painter.log");
  ASSERT_GT(painter, 0);
  std::string window;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        window = test::RunCommand(std::string("xdotool search --onlyvisible --name ") + WindowTitle +
                                  " 2>/dev/null | head -1");
        return !window.empty();
      },
      DialogMilliseconds))
      << FileText(folder + "/painter.log");
  window.erase(window.find_last_not_of("\n") + 1);

  std::string log = folder + "/zivplay.log";
  int zivplay = test::StartServer({"env", "SDL_VIDEODRIVER=x11", ZIVPLAY_PROGRAM, "--no-audio", "--stats",
                                   "--log-level", "verbose", "--log-file", log, "--duration", PlaySeconds,
                                   "--format", "capture", "video=Screen (desktop portal)"},
                                  folder + "/zivplay.out");
  ASSERT_GT(zivplay, 0);
  test::TDialogAnswer answer = test::TShareDialog(session).ShareWindow(DialogMilliseconds);
  ASSERT_TRUE(answer) << answer.Text;
  ASSERT_TRUE(test::WaitUntil([&] { return FileText(log).find("Created ") != std::string::npos; },
                              PictureMilliseconds))
      << FileText(log) << FileText(folder + "/zivplay.out");

  // Grown, then shrunk: the second size shows only once pictures flowed at the first.
  struct TCase {
    int Width, Height;
  };
  std::vector<std::pair<int, int>> seen;
  for (const TCase &c : {TCase{560, 420}, TCase{400, 300}}) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    size_t before = SizeChanges(FileText(log)).size();
    test::RunCommand("xdotool windowsize " + window + " " + std::to_string(c.Width) + " " +
                     std::to_string(c.Height));
    ASSERT_TRUE(test::WaitUntil([&] { return SizeChanges(FileText(log)).size() > before; }, PictureMilliseconds))
        << FileText(log);
    seen = SizeChanges(FileText(log));
    // The window's frame and shadow come with it: at least the size asked.
    EXPECT_GE(seen.back().first, c.Width);
    EXPECT_GE(seen.back().second, c.Height);
    EXPECT_LT(seen.back().first, 1280);
  }
  EXPECT_GT(seen[seen.size() - 2].first, seen.back().first);

  int code = -1;
  ASSERT_TRUE(test::WaitUntil([&] { return (code = Exited(zivplay)) >= 0; }, ExitMilliseconds));
  std::string out = FileText(folder + "/zivplay.out");
  EXPECT_EQ(code, 0) << out;
  std::string text = FileText(log);
  EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(out, shown, std::regex("\"frames_shown\": (\\d+)"))) << out;
  EXPECT_GT(std::stoi(shown[1]), EnoughPictures) << out;
  test::StopServer(painter);
}

} // namespace
} // namespace ziv
