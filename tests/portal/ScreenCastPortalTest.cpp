// The screen cast's answers where no desktop portal can give one: they come at once, with the
// reason, and a device list never starts a portal outside a Wayland session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

#include "capture/CaptureDevices.h"
#include "capture/ScreenCastPortal.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using test::RunCommand;

constexpr const char *PortalName = "org.freedesktop.portal.Desktop";
constexpr const char *PortalScreenName = "Screen (desktop portal)";

// A variable set for one scope, put back afterwards.
class TScopedVariable {
public:
  TScopedVariable(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) had_ = true, old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~TScopedVariable() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

// A session bus of the test alone; `services` false leaves out the system's activatable
// services (the portal among them), so nothing can start on it.
class TOwnBus {
public:
  TOwnBus(const std::string &name, bool services) {
    folder_ = test::TempDir(name);
    std::string socket = folder_ + "/bus";
    std::string config = folder_ + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket << "</listen><auth>EXTERNAL</auth>" << (services ? "<standard_session_servicedirs/>" : "")
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    address_ = "unix:path=" + socket;
    pid_ = test::StartServer({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config},
                             folder_ + "/bus.log");
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(socket); })) << "no bus at " << socket;
  }
  ~TOwnBus() {
    if (pid_ > 0) test::StopServer(pid_);
  }
  const std::string &Address() const { return address_; }
  const std::string &Folder() const { return folder_; }
  bool HasOwner(const char *name) const {
    return RunCommand("dbus-send --bus=" + address_ +
                      " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.NameHasOwner string:" +
                      name)
               .find("boolean true") != std::string::npos;
  }

private:
  std::string folder_, address_;
  int pid_ = -1;
};

TEST(ScreenCastPortal, WithoutAPortalTheOpenFailsAtOnceWithItsReason) {
  TOwnBus bus("portal-none", false);
  std::string emptyRuntime = test::TempDir("portal-none-runtime");
  struct TCase {
    const char *Name;
    bool WithBus;
    const char *Error;
  };
  const std::vector<TCase> cases = {
      {"no session bus", false, "there is no D-Bus session bus to reach the desktop portal"},
      {"a bus without the portal", true, "the desktop portal is not running on the session bus"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Without a bus address nor a runtime folder holding a bus, nothing may be launched.
    TScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.WithBus ? bus.Address().c_str() : nullptr);
    TScopedVariable runtime("XDG_RUNTIME_DIR", emptyRuntime.c_str());
    TScopedVariable display("DISPLAY", nullptr);
    std::unique_ptr<TScreenCast> cast;
    std::string error;
    int code = StartScreenCast({}, {}, cast, error);
    EXPECT_LT(code, 0);
    EXPECT_EQ(error, c.Error);
    EXPECT_FALSE(cast);
  }
}

// The portal of a desktop whose backends have no screen cast does not offer the interface, or
// offers it with no source; either way that is what the user is told, not the bus's error.
TEST(ScreenCastPortal, APortalWithoutAScreenCastSaysSo) {
  struct TCase {
    const char *Name;
    bool Services; // the system's backends can be started on the bus
  };
  for (const TCase &c : {TCase{"no backend", false}, TCase{"backends without a screen cast", true}}) {
    SCOPED_TRACE(c.Name);
    TOwnBus bus(std::string("portal-no-cast-") + (c.Services ? "1" : "0"), c.Services);
    TScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
    TScopedVariable display("DISPLAY", nullptr);
    int portal = test::StartServer({"env", "XDG_CURRENT_DESKTOP=none", "XDG_DATA_HOME=" + bus.Folder(),
                                    "XDG_CONFIG_HOME=" + bus.Folder(), "/usr/libexec/xdg-desktop-portal"},
                                   bus.Folder() + "/portal.log");
    ASSERT_GT(portal, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return bus.HasOwner(PortalName); }))
        << test::RunCommand("cat " + bus.Folder() + "/portal.log");
    std::unique_ptr<TScreenCast> cast;
    std::string error;
    EXPECT_LT(StartScreenCast({}, {}, cast, error), 0);
    EXPECT_EQ(error, "the desktop portal does not offer a screen cast");
    EXPECT_FALSE(cast);
    test::StopServer(portal);
  }
}

TEST(ScreenCastPortal, AStopBeforeTheAnswerEndsTheOpen) {
  TOwnBus bus("portal-stop", false);
  TScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  // A portal that takes the name and never answers: only the Stop can end the wait.
  int silent =
      test::StartServer({"/usr/bin/python3", "-c",
                         "import dbus, dbus.lowlevel, dbus.service\n"
                         "from dbus.mainloop.glib import DBusGMainLoop\n"
                         "from gi.repository import GLib\n"
                         "DBusGMainLoop(set_as_default=True)\n"
                         "b = dbus.bus.BusConnection('" +
                             bus.Address() +
                             "')\n"
                             "n = dbus.service.BusName('" +
                             std::string(PortalName) +
                             "', b)\n"
                             "b.add_message_filter(lambda c, m: dbus.lowlevel.HANDLER_RESULT_HANDLED)\n"
                             "GLib.MainLoop().run()\n"},
                        bus.Folder() + "/silent.log");
  ASSERT_GT(silent, 0);
  ASSERT_TRUE(test::WaitUntil([&] { return bus.HasOwner(PortalName); }));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  AVIOInterruptCB interrupt{[](void *flag) { return int(static_cast<std::atomic<bool> *>(flag)->load()); },
                            &stop};
  std::unique_ptr<TScreenCast> cast;
  std::string error;
  int code = StartScreenCast({}, interrupt, cast, error);
  stopper.join();
  EXPECT_EQ(code, AVERROR_EXIT) << error;
  EXPECT_FALSE(cast);
  test::StopServer(silent);
}

// A bus socket that takes the connection and never answers (a hung bus daemon): the device
// list and the open give up within their own limits, not the client library's 25 s.
TEST(ScreenCastPortal, ABusThatNeverAnswersHoldsNothingUp) {
  std::string folder = test::TempDir("portal-hung-bus");
  std::string path = folder + "/bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  TScopedVariable address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());
  TScopedVariable display("DISPLAY", nullptr);
  // Far below the library's own limit, far above the listing's: a slow machine passes too.
  constexpr auto Bound = std::chrono::seconds(15);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ScreenCastAvailable());
  EXPECT_LT(std::chrono::steady_clock::now() - start, Bound);
  std::unique_ptr<TScreenCast> cast;
  std::string error;
  start = std::chrono::steady_clock::now();
  EXPECT_LT(StartScreenCast({}, {}, cast, error), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, Bound);
  EXPECT_EQ(error, "the D-Bus session bus did not answer");
  ::close(listener);
}

TEST(ScreenCastPortal, TheDeviceListStartsNoPortalOutsideAWaylandSession) {
  // The system's services are on this bus: asking with activation would start the portal.
  TOwnBus bus("portal-x11", true);
  TScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  TScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
  TScopedVariable session("XDG_SESSION_TYPE", "x11");
  TScopedVariable display("DISPLAY", nullptr);
  EXPECT_FALSE(ScreenCastAvailable());
  std::vector<TCaptureDevice> screens = ListScreenDevices();
  for (const TCaptureDevice &d : screens) EXPECT_NE(d.Name, PortalScreenName);
  EXPECT_FALSE(bus.HasOwner(PortalName));
}

} // namespace
} // namespace ziv
