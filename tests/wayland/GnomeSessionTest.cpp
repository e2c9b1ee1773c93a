// The GNOME-like headless session that the desktop portal's tests run in, and the answering
// of its "Screen Share" dialog.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/OwnGnomeSession.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/ShareDialog.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

namespace fs = std::filesystem;

constexpr int DialogMilliseconds = 20000;

// Processes whose environment names the folder: whatever of the session still runs.
int ProcessesOf(const std::string &runtime) {
  int count = 0;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "environ");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (text.find("XDG_RUNTIME_DIR=" + runtime + std::string(1, '\0')) != std::string::npos) ++count;
  }
  return count;
}

bool MountedBelow(const std::string &runtime) {
  std::ifstream mounts("/proc/self/mounts");
  std::string text((std::istreambuf_iterator<char>(mounts)), {});
  return text.find(" " + runtime) != std::string::npos;
}

// What gnome-remote.py's portal client printed: "response N", "token T", "node N".
struct TCast {
  int Response = -1;
  std::string Token, Node, Out;
};

TCast PortalCast(const std::string &arguments) {
  TCast cast;
  cast.Out =
      test::RunCommand(test::TOwnGnomeSession::RemoteCommand() + " portal-cast " + arguments + " 2>&1");
  std::istringstream lines(cast.Out);
  for (std::string word; lines >> word;) {
    if (word == "response") lines >> cast.Response;
    if (word == "token") lines >> cast.Token;
    if (word == "node") lines >> cast.Node;
  }
  return cast;
}

// The session reaches this process while it is up, Xwayland lets this user in, the monitor
// can be pictured, and afterwards nothing of it runs or stays mounted, and the environment is
// what it was.
TEST(GnomeSessionTest, ServesItsClientsAndLeavesNothingBehind) {
  std::string runtime, display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  int launcher = -1;
  {
    test::TOwnGnomeSession session("session");
    ASSERT_TRUE(session.Start()) << session.Error();
    runtime = session.RuntimeDir();
    launcher = session.LauncherPid();
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), runtime);
    EXPECT_EQ(std::string(std::getenv("PIPEWIRE_RUNTIME_DIR")), runtime);
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), session.BusAddress());
    EXPECT_TRUE(fs::exists(runtime + "/" + session.WaylandDisplay()));
    ASSERT_FALSE(session.XDisplay().empty());
    int status = -1;
    std::string out = test::RunCommand("xdpyinfo 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    out = test::RunCommand("pw-cli info 0 2>&1", &status);
    EXPECT_EQ(status, 0) << out;

    test::TScreenshot shot = session.Screenshot();
    EXPECT_EQ(shot.Width, 1280);
    EXPECT_EQ(shot.Height, 720);
    EXPECT_GT(ProcessesOf(runtime), 4);
  }
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_EQ(ProcessesOf(runtime), 0);
  EXPECT_FALSE(MountedBelow(runtime));
  EXPECT_NE(::kill(launcher, 0), 0);
  EXPECT_EQ(std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""), display);
}

// A helper that holds a screen cast of mutter ends when the session goes, also when nobody
// tells it to (a test that ended before its own stop).
TEST(GnomeSessionTest, AScreenCastHelperEndsWithItsSession) {
  int helper = -1;
  {
    test::TOwnGnomeSession session("helper");
    ASSERT_TRUE(session.Start()) << session.Error();
    std::string log = session.RuntimeDir() + "/helper.log";
    helper = test::StartServer(
        {"/usr/bin/python3", std::string(LUMACAP_SOURCE_DIR) + "/tests/support/gnome-remote.py", "cast"}, log);
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return !test::RunCommand("cat " + log).empty(); }, DialogMilliseconds));
  }
  bool ended =
      test::WaitUntil([&] { return ::waitpid(helper, nullptr, WNOHANG) == helper; }, DialogMilliseconds);
  EXPECT_TRUE(ended) << "the helper outlived its session";
  if (!ended) test::StopServer(helper, SIGKILL);
}

// A session that cannot start says why, leaves nothing running and the environment as it was.
TEST(GnomeSessionTest, AFailedStartSaysWhyAndLeavesNothing) {
  test::TOwnGnomeSession session("bad-size", {.Width = 0, .Height = 0});
  auto variable = [](const char *name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
  std::string bus = variable("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(session.Start());
  EXPECT_NE(session.Error().find("--size needs WxH"), std::string::npos) << session.Error();
  EXPECT_FALSE(session.Up());
  EXPECT_EQ(ProcessesOf(session.RuntimeDir()), 0);
  EXPECT_EQ(variable("DBUS_SESSION_BUS_ADDRESS"), bus);
}

// Share starts the cast and gives a restore token, with which the next Start shows no
// dialog; Cancel refuses it.
TEST(GnomeSessionTest, TheShareDialogIsAnsweredAndRemembered) {
  test::TOwnGnomeSession session("dialog");
  ASSERT_TRUE(session.Start()) << session.Error();
  test::TShareDialog dialog(session);
  struct TCase {
    const char *Name;
    bool Share;
    int Response;
  };
  std::string token;
  for (const TCase &c : {TCase{"share", true, 0}, TCase{"cancel", false, 1}}) {
    SCOPED_TRACE(c.Name);
    auto cast = std::async(std::launch::async, [] { return PortalCast(""); });
    test::TDialogAnswer answer = dialog.Answer(c.Share, DialogMilliseconds);
    EXPECT_TRUE(answer) << answer.Text;
    TCast done = cast.get();
    EXPECT_EQ(done.Response, c.Response) << done.Out;
    if (c.Share) {
      EXPECT_FALSE(done.Node.empty()) << done.Out;
      token = done.Token;
    }
  }
  ASSERT_FALSE(token.empty());
  auto again = std::async(std::launch::async, [&] { return PortalCast("--token " + token); });
  EXPECT_FALSE(dialog.Shown(3000));
  TCast done = again.get();
  EXPECT_EQ(done.Response, 0) << done.Out;
  EXPECT_FALSE(done.Node.empty()) << done.Out;
}

// With gnome-shell the portal offers a window of the session, and the dialog is answered
// the same way.
TEST(GnomeSessionTest, TheShellOffersAWindowToCast) {
  test::TOwnGnomeSession session("shell", {.Shell = true});
  ASSERT_TRUE(session.Start()) << session.Error();
  // An X11 client, so that its window can be waited for: the dialog lists the windows there
  // when it opens.
  int window = test::StartServer({"env", "GDK_BACKEND=x11", "zenity", "--info", "--title", "lumacap-cast-me",
                                  "--text", "a window to cast"},
                                 session.RuntimeDir() + "/zenity.log");
  ASSERT_GT(window, 0);
  ASSERT_TRUE(test::WaitUntil(
      [] {
        int status = 0;
        test::RunCommand("xdotool search --onlyvisible --name lumacap-cast-me >/dev/null 2>&1", &status);
        return status == 0;
      },
      DialogMilliseconds));
  auto cast = std::async(std::launch::async, [] { return PortalCast("--window"); });
  test::TDialogAnswer answer = test::TShareDialog(session).Answer(true, DialogMilliseconds);
  EXPECT_TRUE(answer) << answer.Text;
  TCast done = cast.get();
  EXPECT_EQ(done.Response, 0) << done.Out;
  EXPECT_FALSE(done.Node.empty()) << done.Out;
  test::StopServer(window);
}

// A client that closes its session while the dialog is open leaves the portal serving the
// next one once its GNOME backend is back (it ends there at times; the bus starts it again).
TEST(GnomeSessionTest, AClientGoneDuringTheDialogLeavesThePortalWorking) {
  test::TOwnGnomeSession session("closed");
  ASSERT_TRUE(session.Start()) << session.Error();
  TCast closed = PortalCast("--close-at-dialog");
  EXPECT_NE(closed.Out.find("closed at dialog"), std::string::npos) << closed.Out;
  ASSERT_TRUE(session.WaitForPortal()) << session.Error();
  auto cast = std::async(std::launch::async, [] { return PortalCast(""); });
  test::TDialogAnswer answer = test::TShareDialog(session).Answer(true, DialogMilliseconds);
  EXPECT_TRUE(answer) << answer.Text;
  TCast done = cast.get();
  EXPECT_EQ(done.Response, 0) << done.Out << session.Log();
}

} // namespace
} // namespace ziv
