#pragma once
// Checks of a host window (an X11 window id handed to the player) that keep a bad id from
// ending the process.
#include <string>

#include "player/VideoOutputTypes.h"

namespace ziv {

inline constexpr const char *NotAWindowText = "ScreenHandle %lu is not a window of the display";

// Whether the id names a window of the display SDL uses ($DISPLAY). Without Xlib or a display
// the answer is true: SDL then decides. On false, error says why.
bool HostWindowExists(TWindowHandle handle, std::string &error);

// The size of the host window; false when it cannot be had.
bool HostWindowSize(TWindowHandle handle, int &width, int &height);

// Installs (once more after SDL may have replaced it) the process's X error handler that lets
// errors about windows that no longer exist pass, and hands every other error on to the
// handler that was there before. Returns the number of such errors passed so far.
long GuardHostWindowErrors();

} // namespace ziv
