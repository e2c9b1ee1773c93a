#pragma once
// Checks of a host window (an X11 window id handed to the player) that keep a bad id from
// ending the process.
#include <string>

#include "player/VideoOutputTypes.h"

namespace ziv {

inline constexpr const char *NotAWindowText = "ScreenHandle %lu is not a window of the display";

// Whether the id names a window of the display SDL uses ($DISPLAY). Without Xlib or a display
// the answer is true: SDL then decides. On false, error says why. Each check also (re)installs
// the process's X error handler, which SDL may have replaced: errors about windows that no
// longer exist pass, every other error goes to the handler that was there before.
bool HostWindowExists(TWindowHandle handle, std::string &error);

// The size of the host window; false when it cannot be had.
bool HostWindowSize(TWindowHandle handle, int &width, int &height);

} // namespace ziv
