// The Camera portal's answer where there is no bus to reach it: at once, with why, and no
// descriptor handed out. (Outside a sandbox this Debian's portal answers AccessCamera as
// cancelled, so its grant is not shown here.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/CameraPortal.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

TEST(CameraPortal, WithoutASessionBusTheAnswerSaysWhy) {
  std::string empty = test::TempDir("camera-portal-runtime");
  std::string address =
      std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
  int fd = -1;
  std::string error;
  EXPECT_LT(OpenCameraPortalRemote({}, fd, error), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, "there is no D-Bus session bus to reach the desktop portal");
  if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  runtime.empty() ? ::unsetenv("XDG_RUNTIME_DIR") : ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

} // namespace
} // namespace ziv
