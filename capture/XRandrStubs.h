#pragma once
// Entry table of the X RandR client library, used only to read the names of an X screen's
// outputs: XWayland names every output of its own "XWAYLAND<n>", whatever its version.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "binding/EntryTable.h"

#define ZIV_XRANDR_ENTRIES(X)                                                                  \
  X(XRRGetScreenResourcesCurrent, XRRGetScreenResourcesCurrent, false)                         \
  X(XRRFreeScreenResources, XRRFreeScreenResources, false)                                     \
  X(XRRGetOutputInfo, XRRGetOutputInfo, false)                                                 \
  X(XRRFreeOutputInfo, XRRFreeOutputInfo, false)

namespace ziv {

ZIV_XRANDR_ENTRIES(ZIV_ENTRY_SLOT)

namespace XRandrStubs {
// Loads and binds the library once per process; false when it is not available.
bool Load();
} // namespace XRandrStubs

} // namespace ziv
