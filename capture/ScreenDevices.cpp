// The X screen of the display this process reaches, captured through x11grab. In a Wayland
// session that display is usually XWayland's, whose screen shows nothing of the desktop: it is
// not offered, so that nobody records a black picture taken for the desktop. Beside it, the
// screen the desktop portal shares (the only way to it on Wayland), read through PipeWire.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "capture/CaptureDevices.h"
#include "capture/PipeWireInput.h"
#include "capture/ScreenCastPortal.h"
#include "capture/XWaylandCheck.h"

namespace ziv {

namespace {

bool ConnectUnix(const std::string &path, bool abstract) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
  if (path.size() + offset >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

// A local display answers on its socket; a remote one is listed as the user named it.
bool DisplayReachable(const std::string &display) {
  size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!host.empty() && host != "unix") return true;
  std::string path = "/tmp/.X11-unix/X" + number;
  return ConnectUnix(path, true) || ConnectUnix(path, false);
}

constexpr const char *PortalScreenName = "Screen (desktop portal)";

bool XScreenShown(const char *display) {
  if (!display || !*display || !DisplayReachable(display)) return false;
  return !InWaylandSession() || AskWhetherXWayland(display) != TXWaylandAnswer::XWayland;
}

} // namespace

std::vector<TCaptureDevice> ListScreenDevices() {
  std::vector<TCaptureDevice> screens;
  const char *display = std::getenv("DISPLAY");
  if (XScreenShown(display)) {
    // One screen per display: its name tells it apart already.
    std::string name = std::string("Screen ") + display;
    screens.push_back({.Category = ccVideo, .Name = name, .Format = "x11grab", .Url = display, .Id = name});
  }
  if (ScreenCastAvailable())
    screens.push_back({.Category = ccVideo, .Name = PortalScreenName, .Format = PipeWireFormatName,
                       .Url = ScreenCastUrl, .Id = PortalScreenName});
  return screens;
}

} // namespace ziv
