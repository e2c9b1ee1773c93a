#pragma once
// Entry table of Xlib, used only to look at a host window before SDL is given it, to ask the
// X server whether it renders directly, and to keep X errors about host windows from ending
// the process. Xlib's default error handler exits, and
// SDL's own handler hands errors on to it: a window id that names no window, or a host window
// destroyed while the player still draws into it, would otherwise take the application down.
#include <X11/Xlib.h>

#include "binding/EntryTable.h"

#define ZIV_X11_ENTRIES(X)                                                                     \
  X(XOpenDisplay, XOpenDisplay, false)                                                         \
  X(XCloseDisplay, XCloseDisplay, false)                                                       \
  X(XGetWindowAttributes, XGetWindowAttributes, false)                                         \
  X(XSetErrorHandler, XSetErrorHandler, false)                                                 \
  X(XSync, XSync, false)                                                                       \
  X(XQueryExtension, XQueryExtension, false)

namespace ziv {

ZIV_X11_ENTRIES(ZIV_ENTRY_SLOT)

namespace X11Stubs {
// Loads and binds the library once per process; false when it is not available.
bool Load();
} // namespace X11Stubs

} // namespace ziv
