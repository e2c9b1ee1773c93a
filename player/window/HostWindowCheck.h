#pragma once
// The player's dealings with the X server outside SDL: checks of a host window (an X11 window
// id handed to the player) that keep a bad id from ending the process, a watch that notices a
// host window destroyed while the player draws into it, and the process's answers to X errors
// and to a lost X connection.
#include <memory>
#include <string>

#include "player/window/WindowHandle.h"

namespace ziv {

inline constexpr const char *NotAWindowText = "ScreenHandle %lu is not a window of the display";
inline constexpr const char *XErrorText = "X error on %s: %s (request %d.%d, resource %lu)";
inline constexpr const char *XConnectionLostText =
    "%s: the connection to the X server %s was lost; the process ends";
// Status of a process ended by a lost X connection (Xlib's own answer exits with it too).
inline constexpr int XConnectionLostExitStatus = 1;

// Whether the id names a window of the display SDL uses ($DISPLAY). Without Xlib or a display
// the answer is true: SDL then decides. On false, error says why. Each check also (re)installs
// the process's X error handlers (InstallXErrorHandlers).
bool HostWindowExists(TWindowHandle handle, std::string &error);

// The size of the host window; false when it cannot be had.
bool HostWindowSize(TWindowHandle handle, int &width, int &height);

// Installs the process's X error and I/O error handlers, again when someone replaced them (SDL
// puts its own error handler in at each start of its video). Errors on SDL's display and on
// the player's own connections never end the process: errors about windows that no longer
// exist pass quietly, others are logged. Errors on other connections go to the handler that
// was there before. A lost connection (an I/O error, which Xlib does not let a program
// survive) ends the process at once with a line on standard error and
// XConnectionLostExitStatus, without the finalisation that would pull the libraries and the
// display from under threads that still draw. Does nothing without Xlib.
void InstallXErrorHandlers();
// The X display SDL draws through (SDL_SysWMinfo), or nullptr once SDL has quit.
void SetSDLDisplay(void *display);

// Watches one X window for its destruction on a connection of its own, which SDL's event
// handling never sees. Used under the render surface's SurfaceLock only.
class THostWindowWatch {
public:
  THostWindowWatch();
  ~THostWindowWatch();
  THostWindowWatch(const THostWindowWatch &) = delete;
  THostWindowWatch &operator=(const THostWindowWatch &) = delete;

  // Starts watching the window (a window that is already gone counts as destroyed). Without
  // Xlib or a display nothing is watched and Destroyed stays false.
  void Watch(TWindowHandle handle);
  void Stop();
  // Reads what the X server has reported, without waiting: true once the window was destroyed.
  bool Destroyed();

private:
  struct TConnection;
  std::unique_ptr<TConnection> connection_;
  TWindowHandle window_ = 0;
  bool destroyed_ = false;
};

} // namespace ziv
