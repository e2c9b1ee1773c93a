#pragma once
// A GNOME-like headless session of one test alone: a session D-Bus, pipewire, wireplumber,
// `mutter --headless --wayland` on a virtual monitor (with its Xwayland), and the desktop
// portal with its GNOME backend, in a runtime folder of their own (tests/support/
// gnome-session.py starts and ends them; everything of it goes with it, also when this
// process dies). While it is up, this process and the children it starts reach it:
// DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR and
// DISPLAY (Xwayland's, which lets this process's user in without a cookie) are set, and the
// previous values come back at Stop. Mutter's screen cast of the monitor serves screenshots;
// GNOME's "Screen Share" dialog is answered by TShareDialog (ShareDialog.h).
#include <string>
#include <vector>

#include "tests/support/VideoTestSupport.h"

namespace ziv::test {

class TOwnGnomeSession {
public:
  struct TOptions {
    bool XWayland = true;
    // gnome-shell instead of bare mutter: the portal then offers windows to cast too (bare
    // mutter lists none). It shows its top bar; it needs a few seconds more to start.
    bool Shell = false;
    int Width = 1280, Height = 720;
  };
  explicit TOwnGnomeSession(const std::string &name) : TOwnGnomeSession(name, TOptions{}) {}
  TOwnGnomeSession(const std::string &name, TOptions options);
  ~TOwnGnomeSession();
  TOwnGnomeSession(const TOwnGnomeSession &) = delete;
  TOwnGnomeSession &operator=(const TOwnGnomeSession &) = delete;

  // Starts it and waits until mutter's screen cast and remote desktop and the portal are on
  // the bus (and Xwayland answers). On false, Error() says why with the servers' output, and
  // nothing is left running.
  bool Start();
  void Stop();
  bool Up() const { return pid_ > 0; }
  const std::string &Error() const { return error_; }
  // The process that holds the session (gnome-session.py); all of it ends with this one.
  int LauncherPid() const { return pid_; }

  const std::string &RuntimeDir() const { return runtime_; }
  std::string BusAddress() const { return Value("DBUS_SESSION_BUS_ADDRESS"); }
  std::string WaylandDisplay() const { return Value("WAYLAND_DISPLAY"); }
  // ":N" of Xwayland, empty without it.
  std::string XDisplay() const { return Value("DISPLAY"); }
  // What a child needs to reach it, as NAME=VALUE (already in this process's environment).
  const std::vector<std::string> &ClientEnvironment() const { return client_; }

  // The command that drives mutter from its D-Bus interfaces (tests/support/gnome-remote.py;
  // its words are the arguments, see there).
  static std::string RemoteCommand();
  // A screen cast of the monitor by mutter itself, with no dialog (cursor embedded): the
  // PipeWire node's id, kept until Stop; empty (with Error()) on failure.
  std::string CastMonitor();
  // The monitor as mutter's screen cast sees it, into a PNG file; false (with Error()).
  bool ScreenshotTo(const std::string &pngPath);
  TScreenshot Screenshot();
  // Has the bus start the portal's GNOME backend again when it has ended (it does when a
  // client closes its session while the dialog is open) and waits until it serves the screen
  // cast; false (with Error()) when it did not within the time.
  // With a former backend (PortalBackend() before its session closed), that one is waited
  // out first for a while: it ends, but answers for a moment before.
  bool WaitForPortal(int milliseconds = 20000, const std::string &former = "");
  // The bus name of the running backend, "" when none runs.
  std::string PortalBackend();
  // The output of the session's servers, and of what the bus started.
  std::string Log() const;

private:
  std::string Value(const std::string &name) const;
  void Restore();

  std::string name_, runtime_, error_;
  TOptions options_;
  int pid_ = -1, shots_ = 0;
  std::vector<int> casts_;
  std::vector<std::string> client_;
  // What this process had of the variables before Start set them.
  std::vector<std::pair<std::string, std::string>> previous_;
};

} // namespace ziv::test
