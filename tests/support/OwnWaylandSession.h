#pragma once
// A headless Wayland desktop of one test alone: sway on a virtual 1280x720 output, drawn on
// the processor, optionally with XWayland. Sway refuses to run as root, so a test running as
// root starts it as nobody, in a runtime folder owned by nobody. Root's children get a
// runtime folder of their own holding a link to the compositor's socket: Qt, PulseAudio's
// client and others distrust a runtime folder of another user. Windows fill the output (or their tile): no borders, title bars or bars.
// Programs run by the test get the session through Variables() or ShellPrefix(); nothing of
// this process's own environment changes.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/VideoTestSupport.h"

namespace ziv::test {

struct TWaylandVariables {
  std::vector<std::pair<std::string, std::string>> Set;
  std::vector<std::string> Unset;
};

class TOwnWaylandSession {
public:
  struct TOptions {
    // XWayland is started with the compositor (not on the first client) and waited on, and
    // the test's user is let in when it is not the session's.
    bool XWayland = true;
    int Width = 1280, Height = 720;
  };
  explicit TOwnWaylandSession(const std::string &name) : TOwnWaylandSession(name, TOptions{}) {}
  TOwnWaylandSession(const std::string &name, TOptions options);
  ~TOwnWaylandSession();
  TOwnWaylandSession(const TOwnWaylandSession &) = delete;
  TOwnWaylandSession &operator=(const TOwnWaylandSession &) = delete;

  // Starts the compositor and waits until its socket (and XWayland's display) answers. On
  // false, Error() says why, with the compositor's output.
  bool Start();
  void Stop();
  bool Up() const { return pid_ > 0; }
  int CompositorPid() const { return pid_; }
  const std::string &Error() const { return error_; }

  // The compositor's runtime folder, and the one its clients of the test's user get (the same
  // unless the test runs as root).
  const std::string &RuntimeDir() const { return runtime_; }
  const std::string &ClientRuntimeDir() const { return clientRuntime_; }
  const std::string &WaylandDisplay() const { return waylandDisplay_; }
  // ":N" of XWayland, empty without it.
  const std::string &XDisplay() const { return xDisplay_; }

  // What a child needs: WAYLAND_DISPLAY and XDG_RUNTIME_DIR, and DISPLAY set to XWayland's
  // (withX) or unset (a native Wayland client that could not fall back to X11).
  TWaylandVariables Variables(bool withX = false) const;
  // The same as "env -u ... NAME=value ... " to put before a shell command.
  std::string ShellPrefix(bool withX = false) const;
  // Puts a shell command in the session user's shoes (nobody under root), with the session's
  // variables (its own runtime folder) and nothing else of this process's environment.
  std::string AsSessionUser(const std::string &command, bool withX = false) const;

  // The whole output as grim takes it, into a PNG file; false (with Error()) on failure.
  bool ScreenshotTo(const std::string &pngPath);
  // The whole output, read back from grim's PNG.
  TScreenshot Screenshot();
  // Runs swaymsg with the arguments (e.g. "-t get_tree"); its output.
  std::string Message(const std::string &arguments, int *status = nullptr) const;
  // The compositor's own output so far.
  std::string Log() const;

private:
  std::string name_, runtime_, clientRuntime_, waylandDisplay_, xDisplay_, error_;
  TOptions options_;
  int pid_ = -1, shots_ = 0;
};

// Mean of 0.299 R + 0.587 G + 0.114 B over the picture.
double MeanLuma(const TScreenshot &shot);
// Pixels of two pictures of one size whose colours differ by more than tolerance in any
// channel; -1 when the sizes differ.
int DifferentPixels(const TScreenshot &a, const TScreenshot &b, int tolerance = 24);

} // namespace ziv::test
