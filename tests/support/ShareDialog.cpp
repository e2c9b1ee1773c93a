/*
 * Runs a helper script through the shell and turns its exit code into what became of the dialog.
 * Both answering calls share one path that sets the flags and an error text, while the passive
 * check keeps only yes or no. Neither runs the script unless the session is up.
 */
#include "tests/support/ShareDialog.h"

#include "tests/support/OwnGnomeSession.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

// gnome-remote.py's exit codes.
constexpr int Gone = 0, NoneSeen = 3, Stayed = 4, Empty = 5;
constexpr const char *SessionDown = "the GNOME session is not up";
constexpr const char *NoDialog = "no Screen Share dialog showed";
constexpr const char *DialogStayed = "the Screen Share dialog stayed after the press";
constexpr const char *NothingOffered = "the Screen Share dialog offered nothing to choose";

// Dividing by 1000.0 keeps the fraction: 1500 becomes "1.500000".
std::string Seconds(int milliseconds) { return std::to_string(milliseconds / 1000.0); }

} // namespace

// Only a reference is kept, so the session must outlive this object.
TShareDialog::TShareDialog(const TOwnGnomeSession &session) : session_(session) {}

TDialogAnswer TShareDialog::Answer(bool share, int timeLimitMs) const {
  return Press(share ? "share" : "cancel", timeLimitMs);
}

TDialogAnswer TShareDialog::ShareWindow(int timeLimitMs) const { return Press("share-window", timeLimitMs); }

TDialogAnswer TShareDialog::Press(const char *how, int timeLimitMs) const {
  TDialogAnswer answer;
  if (!session_.Up()) {
    answer.Text = SessionDown;
    return answer;
  }
  int status = 0;
  // Standard error is merged in so that an unlisted exit code can be explained by the script's own
  // words.
  std::string out =
      RunCommand(TOwnGnomeSession::RemoteCommand() + " answer " + how + " " + Seconds(timeLimitMs) + " 2>&1", &status);
  int code = status;
  // Stayed and Empty also mean a dialog was there, so Seen can be true while Answered is false.
  answer.Seen = code == Gone || code == Stayed || code == Empty;
  answer.Answered = code == Gone;
  if (code == NoneSeen)
    answer.Text = NoDialog;
  else if (code == Stayed)
    answer.Text = DialogStayed;
  else if (code == Empty)
    answer.Text = NothingOffered;
  else if (code != Gone)
    answer.Text = out;
  return answer;
}

bool TShareDialog::Shown(int timeLimitMs) const {
  // False here looks the same as no dialog, so a test expecting none should check the session too.
  if (!session_.Up()) return false;
  int status = 0;
  RunCommand(TOwnGnomeSession::RemoteCommand() + " shown " + Seconds(timeLimitMs) + " >/dev/null 2>&1",
             &status);
  return status == Gone;
}

} // namespace ziv::test
