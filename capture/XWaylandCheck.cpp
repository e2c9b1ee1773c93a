/*
 * Looks for signs of XWayland over a short-lived connection to the X server, the cheapest first:
 * the server's own extension, then the names of its RandR outputs. The first sign found settles
 * the answer. libXrandr is loaded only when the extension is missing and the server offers RANDR.
 * A step that cannot be carried out gives Unknown, kept apart from a completed search that found
 * nothing.
 */
#include "capture/XWaylandCheck.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "capture/XRandrStubs.h"
#include "player/window/X11Stubs.h"

namespace ziv {

namespace XRandrStubs {
namespace {
const TEntryRow Rows[] = {ZIV_XRANDR_ENTRIES(ZIV_ENTRY_ROW)};
}

// A failed load is remembered too: later calls return false without trying again.
bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  // Kept for the life of the process, as Xlib itself is.
  std::call_once(once, [] { loaded = LoadAndBindOptional("libXrandr.so.2", Rows); });
  return loaded;
}
} // namespace XRandrStubs

namespace {

constexpr const char *XWaylandExtension = "XWAYLAND";
constexpr const char *XWaylandOutputPrefix = "XWAYLAND";
constexpr const char *RandRExtension = "RANDR";

struct TDisplayCloser {
  void operator()(Display *display) const { XCloseDisplay(display); }
};
struct TResourcesFree {
  void operator()(XRRScreenResources *resources) const { XRRFreeScreenResources(resources); }
};
struct TOutputInfoFree {
  void operator()(XRROutputInfo *info) const { XRRFreeOutputInfo(info); }
};

bool HasExtension(Display *display, const char *name) {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display, name, &opcode, &event, &error);
}

} // namespace

// An empty WAYLAND_DISPLAY counts as unset; either variable alone is enough.
bool InWaylandSession() {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  const char *session = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (session && std::strcmp(session, "wayland") == 0);
}

TXWaylandAnswer AskWhetherXWayland(const std::string &display) {
  if (!X11Stubs::Load()) return TXWaylandAnswer::Unknown;
  // Declared before the resources and outputs, so the connection closes after they are freed.
  std::unique_ptr<Display, TDisplayCloser> x(XOpenDisplay(display.c_str()));
  if (!x) return TXWaylandAnswer::Unknown;
  if (HasExtension(x.get(), XWaylandExtension)) return TXWaylandAnswer::XWayland;
  // Older XWayland has no extension of its own; its outputs carry its name.
  if (!HasExtension(x.get(), RandRExtension) || !XRandrStubs::Load())
    return TXWaylandAnswer::Unknown;
  std::unique_ptr<XRRScreenResources, TResourcesFree> resources(
      XRRGetScreenResourcesCurrent(x.get(), DefaultRootWindow(x.get())));
  if (!resources) return TXWaylandAnswer::Unknown;
  for (int i = 0; i < resources->noutput; ++i) {
    std::unique_ptr<XRROutputInfo, TOutputInfoFree> output(
        XRRGetOutputInfo(x.get(), resources.get(), resources->outputs[i]));
    // Only the start is compared: "XWAYLAND0" matches, "HDMI-1" does not. An output that cannot be
    // read is skipped.
    if (output && output->name &&
        std::strncmp(output->name, XWaylandOutputPrefix, std::strlen(XWaylandOutputPrefix)) == 0)
      return TXWaylandAnswer::XWayland;
  }
  // Also reached when the screen lists no outputs.
  return TXWaylandAnswer::OtherServer;
}

} // namespace ziv
