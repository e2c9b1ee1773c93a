#include "player/window/HostWindowCheck.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "player/window/X11Stubs.h"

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

// Guards the installation of the handlers; the handlers themselves take no lock, Xlib calls
// them with a display locked.
std::mutex handlerLock;
std::atomic<XErrorHandler> previousHandler{nullptr};
std::atomic<Display *> sdlDisplay{nullptr};

// A connection of the player's own in use on this thread: every error on it is the answer to
// the thread's own request, recorded here instead of reaching any handler.
struct TErrorSink {
  explicit TErrorSink(Display *display) : Display_(display), outer_(current) { current = this; }
  ~TErrorSink() { current = outer_; }
  TErrorSink(const TErrorSink &) = delete;
  TErrorSink &operator=(const TErrorSink &) = delete;

  Display *Display_;
  bool Failed = false;
  static thread_local TErrorSink *current;

private:
  TErrorSink *outer_;
};
thread_local TErrorSink *TErrorSink::current = nullptr;

// Set while an error is handed to the previous handler: SDL's handler calls the one that was
// there when SDL started, which may be this one again.
thread_local bool chaining = false;

bool WindowGone(const XErrorEvent &event) {
  return event.error_code == BadWindow || event.error_code == BadDrawable;
}

int AnswerXError(Display *display, XErrorEvent *event) {
  if (TErrorSink *sink = TErrorSink::current; sink && sink->Display_ == display) {
    sink->Failed = true;
    return 0;
  }
  if (chaining) return 0;
  if (display != sdlDisplay.load()) {
    XErrorHandler previous = previousHandler;
    if (!previous) return 0;
    chaining = true;
    int result = previous(display, event);
    chaining = false;
    return result;
  }
  // Drawing into a host window that was destroyed: the surface's watch reports that itself.
  if (WindowGone(*event)) return 0;
  char text[256] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  GetLogger()->LogFmt(nullptr, llWarning, XErrorText, DisplayString(display), text,
                      int(event->request_code), int(event->minor_code),
                      static_cast<unsigned long>(event->resourceid));
  return 0;
}

// Xlib ends the process when this returns. Ending it here, at once, keeps the finalisation of
// the libraries (and of SDL, whose display is dead) from running under the threads that still
// draw, decode and play sound; they are told to stop touching the display first.
int EndOnLostConnection(Display *display) {
  static std::atomic<bool> ending{false};
  AppTerminating = true;
  // A second thread that hits the same loss waits for the first to end the process.
  if (ending.exchange(true))
    for (;;) ::pause();
  char text[512];
  int length = std::snprintf(text, sizeof text - 1, XConnectionLostText,
                             program_invocation_short_name, DisplayString(display));
  if (length < 0) length = 0;
  if (length > int(sizeof text) - 2) length = int(sizeof text) - 2;
  text[length++] = '\n';
  // Not through stdio: another thread may hold its lock while it waits for the display.
  (void)!::write(STDERR_FILENO, text, size_t(length));
  ::_exit(XConnectionLostExitStatus);
}

// Under handlerLock.
void InstallLocked() {
  XErrorHandler current = XSetErrorHandler(AnswerXError);
  if (current != AnswerXError) previousHandler = current;
  XSetIOErrorHandler(EndOnLostConnection);
}

} // namespace

void InstallXErrorHandlers() {
  if (!X11Stubs::Load()) return;
  std::lock_guard guard(handlerLock);
  InstallLocked();
}

void SetSDLDisplay(void *display) { sdlDisplay = static_cast<Display *>(display); }

namespace {
// Reads the window's attributes on a connection of its own, so that its errors are told apart
// from those of SDL's connection. 1: read; 0: not a window; -1: no Xlib or no display.
int ReadAttributes(TWindowHandle handle, XWindowAttributes &attributes) {
  if (!X11Stubs::Load()) return -1;
  InstallXErrorHandlers();
  Display *display = XOpenDisplay(nullptr);
  if (!display) return -1;
  bool read;
  {
    TErrorSink sink(display);
    Status status = XGetWindowAttributes(display, Window(handle), &attributes);
    XSync(display, False);
    read = status != 0 && !sink.Failed;
  }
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

struct THostWindowWatch::TConnection {
  Display *Display_ = nullptr;
  ~TConnection() {
    if (Display_ && XCloseDisplay) XCloseDisplay(Display_);
  }
};

THostWindowWatch::THostWindowWatch() = default;
THostWindowWatch::~THostWindowWatch() = default;

void THostWindowWatch::Watch(TWindowHandle handle) {
  Stop();
  if (!handle || !X11Stubs::Load()) return;
  InstallXErrorHandlers();
  auto connection = std::make_unique<TConnection>();
  connection->Display_ = XOpenDisplay(nullptr);
  if (!connection->Display_) return;
  window_ = handle;
  TErrorSink sink(connection->Display_);
  // Other clients may select the structure events of a window too; the destruction is one.
  XSelectInput(connection->Display_, Window(handle), StructureNotifyMask);
  XSync(connection->Display_, False);
  // The window went away before the watch began.
  destroyed_ = sink.Failed;
  connection_ = std::move(connection);
}

void THostWindowWatch::Stop() {
  connection_.reset();
  window_ = 0;
  destroyed_ = false;
}

bool THostWindowWatch::Destroyed() {
  if (destroyed_ || !connection_) return destroyed_;
  Display *display = connection_->Display_;
  TErrorSink sink(display);
  // Structure events of the window (moves, sizes, mapping) are read and dropped.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.window == Window(window_))
      destroyed_ = true;
  }
  return destroyed_;
}

} // namespace ziv
