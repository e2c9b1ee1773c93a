#include "app/DisplayChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "binding/MyUtils.h"
#include "player/window/X11Stubs.h"

namespace ziv {

namespace {

constexpr const char *PlatformVariable = "QT_QPA_PLATFORM";
constexpr const char *XPlatform = "xcb";
constexpr const char *WaylandPlatform = "wayland";
// LUMACAP_PANEL=qt has Qt paint the pictures on X11 too.
constexpr const char *PanelOutputVariable = "LUMACAP_PANEL";
constexpr const char *PanelOutputQt = "qt";
// libwayland's own default when WAYLAND_DISPLAY is not set.
constexpr const char *DefaultWaylandName = "wayland-0";

std::string Variable(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// What was tried and why it failed, in the one line.
constexpr const char *XNotSetText = "X11: DISPLAY is not set";
constexpr const char *XNamedText = "X11: DISPLAY=\"%s\"";
constexpr const char *NoLibX11Text = "%s: libX11 cannot be loaded";
constexpr const char *NotReachedText = "%s cannot be reached";
constexpr const char *WaylandNamedText = "Wayland: WAYLAND_DISPLAY=\"%s\"";
constexpr const char *WaylandDefaultText = "Wayland: %s (WAYLAND_DISPLAY is not set)";
constexpr const char *NoRuntimeDirText = "%s: XDG_RUNTIME_DIR is not set";
constexpr const char *SocketPathTooLongText = "%s: the socket's path is too long";
constexpr const char *SocketFailedText = "%s: %s";
constexpr const char *SocketNotReachedText = "%s at %s cannot be reached (%s)";
constexpr const char *AskedPlatformText = "%s=\"%s\": %s";
constexpr const char *TriedSeparator = "; ";

// Empty when the X server answers; otherwise why not.
std::string XFailure() {
  std::string display = Variable("DISPLAY");
  if (display.empty()) return XNotSetText;
  std::string said = StrPrintf(XNamedText, display.c_str());
  if (!X11Stubs::Load()) return StrPrintf(NoLibX11Text, said.c_str());
  // A connection refused for want of authority fails here too, as it would in Qt.
  Display *connection = XOpenDisplay(display.c_str());
  if (!connection) return StrPrintf(NotReachedText, said.c_str());
  XCloseDisplay(connection);
  return {};
}

// Empty when the compositor's socket takes a connection; otherwise why not.
std::string WaylandFailure() {
  // A socket handed down by the compositor that started this process.
  if (!Variable("WAYLAND_SOCKET").empty()) return {};
  std::string name = Variable("WAYLAND_DISPLAY");
  bool named = !name.empty();
  if (!named) name = DefaultWaylandName;
  std::string said = StrPrintf(named ? WaylandNamedText : WaylandDefaultText, name.c_str());
  std::string path = name;
  if (name.front() != '/') {
    std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime.empty()) return StrPrintf(NoRuntimeDirText, said.c_str());
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return StrPrintf(SocketPathTooLongText, said.c_str());
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return StrPrintf(SocketFailedText, said.c_str(), std::strerror(errno));
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  int error = errno;
  ::close(fd);
  if (!connected) return StrPrintf(SocketNotReachedText, said.c_str(), path.c_str(), std::strerror(error));
  return {};
}

// Empty when Qt's platform of that name can connect, or when it is not one this check knows
// (Qt's own message covers those); otherwise why not.
std::string PlatformFailure(std::string_view platform, bool &known) {
  known = true;
  if (platform == XPlatform) return XFailure();
  if (platform.substr(0, std::strlen(WaylandPlatform)) == WaylandPlatform) return WaylandFailure();
  known = false;
  return {};
}

} // namespace

TDisplayChoice ChooseDisplay() {
  TDisplayChoice choice;
  std::string asked = Variable(PlatformVariable);
  if (!asked.empty()) {
    // Qt takes a list separated by ";" and uses the first that starts; its arguments follow
    // a ":" ("wayland:some-option").
    std::string failures;
    std::istringstream entries(asked);
    for (std::string entry; std::getline(entries, entry, ';');) {
      bool known = false;
      std::string failure = PlatformFailure(entry.substr(0, entry.find(':')), known);
      if (!known || failure.empty()) return choice;
      failures += (failures.empty() ? "" : TriedSeparator) + failure;
    }
    std::string tried = StrPrintf(AskedPlatformText, PlatformVariable, asked.c_str(), failures.c_str());
    choice.Failure = StrPrintf(NoDisplayReachedText, tried.c_str());
    return choice;
  }
  std::string x = XFailure();
  if (x.empty()) {
    choice.Platform = XPlatform;
    return choice;
  }
  std::string wayland = WaylandFailure();
  if (wayland.empty()) {
    choice.Platform = WaylandPlatform;
    return choice;
  }
  choice.Failure = StrPrintf(NoDisplayReachedText, (x + TriedSeparator + wayland).c_str());
  return choice;
}

bool PanelDrawnByQt(const std::string &platformName) {
  if (platformName != XPlatform) return true;
  // Either way on X11, for measuring one against the other.
  return Variable(PanelOutputVariable) == PanelOutputQt;
}

} // namespace ziv
