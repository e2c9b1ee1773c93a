#pragma once
// Whether an X display is XWayland's. Its root window holds nothing of the Wayland desktop
// (not even XWayland's own windows, which the compositor shows): captured, it is black.
#include <string>

namespace ziv {

enum class TXWaylandAnswer { Unknown, XWayland, OtherServer };

// Asks the X server of the display: its XWAYLAND extension (XWayland 23.1 and later) or the
// names of its RandR outputs (XWAYLAND0, ...). Unknown when the display or the libraries cannot
// be reached.
TXWaylandAnswer AskWhetherXWayland(const std::string &display);

// This process runs in a Wayland session: WAYLAND_DISPLAY is set or the session says so.
bool InWaylandSession();

} // namespace ziv
