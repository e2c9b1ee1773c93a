// The X screen in the capture device list under a Wayland desktop: XWayland's screen shows
// nothing of the desktop, so it is not offered there; any other X server's screen is.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/XWaylandCheck.h"
#include "tests/support/OwnWaylandSession.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Sets (or, with nullopt, removes) an environment variable until it goes.
class TVariable {
public:
  TVariable(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~TVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  TVariable(const TVariable &) = delete;
  TVariable &operator=(const TVariable &) = delete;

private:
  const char *name_;
  std::optional<std::string> old_;
};

TEST(ScreenDeviceWaylandTest, XWaylandsScreenIsNotOfferedInAWaylandSession) {
  test::TOwnWaylandSession session("screen-list");
  ASSERT_TRUE(session.Start()) << session.Error();
  std::string xvfb = test::EnsureOwnDisplay();
  const std::optional<std::string> none;
  const struct {
    const char *Name;
    std::string Display;
    std::optional<std::string> WaylandDisplay, SessionType;
    bool Listed;
  } cases[] = {
      {"XWaylandWithWaylandDisplay", session.XDisplay(), session.WaylandDisplay(), none, false},
      {"XWaylandInAWaylandSession", session.XDisplay(), none, std::string("wayland"), false},
      // Outside a Wayland session the list stays as it always was.
      {"XWaylandOutsideASession", session.XDisplay(), none, std::string("x11"), true},
      {"XvfbWithWaylandDisplay", xvfb, session.WaylandDisplay(), std::string("wayland"), true},
      {"XvfbAlone", xvfb, none, none, true},
  };
  TVariable runtime("XDG_RUNTIME_DIR", session.ClientRuntimeDir());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TVariable display("DISPLAY", c.Display), wayland("WAYLAND_DISPLAY", c.WaylandDisplay),
        type("XDG_SESSION_TYPE", c.SessionType);
    std::vector<TCaptureDevice> screens = ListScreenDevices();
    ASSERT_EQ(screens.size(), c.Listed ? 1u : 0u);
    if (c.Listed) {
      EXPECT_EQ(screens[0].Name, "Screen " + c.Display);
    }
  }
  EXPECT_EQ(AskWhetherXWayland(session.XDisplay()), TXWaylandAnswer::XWayland);
  EXPECT_EQ(AskWhetherXWayland(xvfb), TXWaylandAnswer::OtherServer);
}

} // namespace
} // namespace ziv
