/*
 * Starts a private session bus and Mutter on it, then polls the root window until a window manager
 * announces itself; both processes log into one temporary folder, from which Log reads.
 */
#include "tests/app/OwnWindowManager.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

constexpr int StartMs = 20000;

// xprop prints "window id" only when the property is set; a failed run counts as not managed.
bool Managed() {
  return RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
}

// A file that cannot be opened yields empty text.
std::string FileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

bool TOwnWindowManager::Start() {
  dir_ = TempDir("window-manager");
  std::string bus = "unix:path=" + dir_ + "/bus";
  bus_ = StartServer({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, dir_ + "/bus.log");
  // Mutter asks the bus for names at its start; without one it waits for it.
  manager_ = StartServer({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "mutter", "--x11", "--replace", "--sm-disable"},
                         dir_ + "/mutter.log");
  // At most 400 polls: 20 s of sleep plus xprop's own time.
  for (int waited = 0; waited < StartMs; waited += 50) {
    if (Managed()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TOwnWindowManager::~TOwnWindowManager() {
  // The manager goes first, as it is a client of the bus.
  StopServer(manager_);
  StopServer(bus_);
}

std::string TOwnWindowManager::Log() const { return FileText(dir_ + "/mutter.log") + FileText(dir_ + "/bus.log"); }

} // namespace ziv::test
