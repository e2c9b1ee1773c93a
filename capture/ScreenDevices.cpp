// The X screen of the display this process reaches, captured through x11grab. In a Wayland
// session that display is usually XWayland's, whose screen shows nothing of the desktop: it is
// not offered, so that nobody records a black picture taken for the desktop.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "capture/CaptureDevices.h"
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

} // namespace

std::vector<TCaptureDevice> ListScreenDevices() {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display || !DisplayReachable(display)) return {};
  if (InWaylandSession() && AskWhetherXWayland(display) == TXWaylandAnswer::XWayland) return {};
  // One screen per display: its name tells it apart already.
  std::string name = std::string("Screen ") + display;
  return {{.Category = ccVideo, .Name = name, .Format = "x11grab", .Url = display, .Id = name}};
}

} // namespace ziv
