// The headless Wayland desktop the other tests of this area draw on.
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/OwnWaylandSession.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

namespace fs = std::filesystem;

// One session serves a Wayland client and an X11 client of the test's own user, grim sees its
// whole output, and nothing of it is left once it goes.
TEST(WaylandSessionTest, ServesBothDisplaysAndLeavesNothingBehind) {
  std::string runtime, clientRuntime;
  int compositor = -1;
  {
    test::TOwnWaylandSession session("session");
    ASSERT_TRUE(session.Start()) << session.Error();
    runtime = session.RuntimeDir();
    clientRuntime = session.ClientRuntimeDir();
    EXPECT_TRUE(fs::exists(clientRuntime + "/" + session.WaylandDisplay()));
    ASSERT_FALSE(session.XDisplay().empty());

    int status = -1;
    std::string out = test::RunCommand(session.ShellPrefix(true) + "xdpyinfo 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("dimensions:    1280x720 pixels"), std::string::npos) << out;

    std::string outputs = session.Message("-t get_outputs", &status);
    EXPECT_EQ(status, 0) << outputs;
    EXPECT_NE(outputs.find("\"current_mode\""), std::string::npos) << outputs;

    test::TScreenshot shot = session.Screenshot();
    EXPECT_EQ(shot.Width, 1280);
    EXPECT_EQ(shot.Height, 720);
    EXPECT_LT(test::MeanLuma(shot), 1.0) << "an empty desktop is black";
    EXPECT_EQ(test::DifferentPixels(shot, session.Screenshot()), 0);

    // The variables of a native client name no X display.
    EXPECT_NE(session.ShellPrefix(false).find("-u DISPLAY"), std::string::npos);
    compositor = session.CompositorPid();
  }
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_FALSE(fs::exists(clientRuntime));
  EXPECT_NE(::kill(compositor, 0), 0) << "sway still runs";
}

TEST(WaylandSessionTest, RunsWithoutXWayland) {
  test::TOwnWaylandSession session("no-x", {.XWayland = false});
  ASSERT_TRUE(session.Start()) << session.Error();
  EXPECT_TRUE(session.XDisplay().empty());
  EXPECT_NE(session.ShellPrefix(true).find("-u DISPLAY"), std::string::npos);
}

} // namespace
} // namespace ziv
