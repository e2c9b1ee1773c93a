#pragma once
// GNOME's "Screen Share" dialog, shown by the desktop portal's ScreenCast Start in a
// TOwnGnomeSession, answered the way a user would: a virtual pointer of mutter's
// RemoteDesktop interface chooses the monitor (or window) and presses Share or Cancel, found
// on a picture of mutter's own screen cast of the monitor. The calls block, but hold no state
// of their own: a test runs one beside the Start that waits for it, e.g. with std::async.
#include <string>

namespace ziv::test {

class TOwnGnomeSession;

struct TDialogAnswer {
  bool Seen = false;     // a dialog showed within the time limit
  bool Answered = false; // the press took it away
  std::string Text;      // what went wrong otherwise
  explicit operator bool() const { return Seen && Answered; }
};

class TShareDialog {
public:
  explicit TShareDialog(const TOwnGnomeSession &session);
  // Waits up to timeLimitMs for the dialog and presses Share (share) or Cancel.
  TDialogAnswer Answer(bool share, int timeLimitMs) const;
  // The same with Share of the first window, where the dialog offers monitors and windows.
  TDialogAnswer ShareWindow(int timeLimitMs) const;
  // Whether a dialog shows within timeLimitMs, left as it is (a Start with a valid restore
  // token shows none).
  bool Shown(int timeLimitMs) const;

private:
  TDialogAnswer Press(const char *how, int timeLimitMs) const;
  const TOwnGnomeSession &session_;
};

} // namespace ziv::test
