#pragma once
// Entry table of Xlib, used only to look at a host window before SDL is given it, to watch it
// for its destruction while the player draws into it, to ask the X server whether it renders
// directly, and to answer X errors and a lost X connection. Xlib's default error handler
// exits, and SDL's own handler hands errors on to it: a window id that names no window, or a
// host window destroyed while the player still draws into it, would otherwise take the
// application down. Xlib's default answer to a lost connection is exit() from whichever
// thread noticed it, while the other threads still draw.
#include <X11/Xlib.h>

#include "binding/EntryTable.h"

#define ZIV_X11_ENTRIES(X)                                                                     \
  X(XOpenDisplay, XOpenDisplay, false)                                                         \
  X(XCloseDisplay, XCloseDisplay, false)                                                       \
  X(XGetWindowAttributes, XGetWindowAttributes, false)                                         \
  X(XSetErrorHandler, XSetErrorHandler, false)                                                 \
  X(XSetIOErrorHandler, XSetIOErrorHandler, false)                                             \
  X(XGetErrorText, XGetErrorText, false)                                                       \
  X(XSelectInput, XSelectInput, false)                                                         \
  X(XPending, XPending, false)                                                                 \
  X(XNextEvent, XNextEvent, false)                                                             \
  X(XSync, XSync, false)                                                                       \
  X(XQueryExtension, XQueryExtension, false)

namespace ziv {

ZIV_X11_ENTRIES(ZIV_ENTRY_SLOT)

namespace X11Stubs {
// Loads and binds the library once per process; false when it is not available.
bool Load();
} // namespace X11Stubs

} // namespace ziv
