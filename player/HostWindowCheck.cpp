#include "player/HostWindowCheck.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "binding/MyUtils.h"
#include "player/X11Stubs.h"

namespace ziv {

namespace X11Stubs {
namespace {
const TEntryRow Rows[] = {ZIV_X11_ENTRIES(ZIV_ENTRY_ROW)};
}

bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  // Xlib stays loaded: SDL uses the same library for the life of the process.
  std::call_once(once, [] { loaded = LoadAndBindOptional("libX11.so.6", Rows); });
  return loaded;
}
} // namespace X11Stubs

namespace {

std::mutex guardLock;
XErrorHandler previousHandler = nullptr;
// The display of a running check: every error on it is the check's answer.
std::atomic<Display *> checkDisplay{nullptr};
std::atomic<bool> checkFailed{false};

int PassWindowErrors(Display *display, XErrorEvent *event) {
  if (display == checkDisplay.load()) {
    checkFailed = true;
    return 0;
  }
  if (event->error_code == BadWindow || event->error_code == BadDrawable) return 0;
  XErrorHandler previous = previousHandler;
  return previous ? previous(display, event) : 0;
}

// Under guardLock.
void InstallLocked() {
  XErrorHandler current = XSetErrorHandler(PassWindowErrors);
  if (current != PassWindowErrors) previousHandler = current;
}

} // namespace

namespace {
// Reads the window's attributes on a connection of its own, so that its errors are told apart
// from those of SDL's connection. 1: read; 0: not a window; -1: no Xlib or no display.
int ReadAttributes(TWindowHandle handle, XWindowAttributes &attributes) {
  if (!X11Stubs::Load()) return -1;
  std::lock_guard guard(guardLock);
  Display *display = XOpenDisplay(nullptr);
  if (!display) return -1;
  InstallLocked();
  checkFailed = false;
  checkDisplay = display;
  Status status = XGetWindowAttributes(display, Window(handle), &attributes);
  XSync(display, False);
  bool read = status != 0 && !checkFailed;
  checkDisplay = nullptr;
  XCloseDisplay(display);
  return read ? 1 : 0;
}
} // namespace

bool HostWindowExists(TWindowHandle handle, std::string &error) {
  XWindowAttributes attributes{};
  if (ReadAttributes(handle, attributes) != 0) return true;
  char text[128];
  std::snprintf(text, sizeof text, NotAWindowText, static_cast<unsigned long>(handle));
  error = text;
  return false;
}

bool HostWindowSize(TWindowHandle handle, int &width, int &height) {
  XWindowAttributes attributes{};
  if (ReadAttributes(handle, attributes) != 1 || attributes.width <= 0 || attributes.height <= 0)
    return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

} // namespace ziv
