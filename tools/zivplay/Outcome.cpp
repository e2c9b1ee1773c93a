/*
 * Works out the exit status and closing line of a run from the signal received, the player's
 * remembered error and the log. Texts that depend on the log flush it first, so that lines still
 * queued count.
 */
#include "Outcome.h"

#include <csignal>

#include "log/FFLog.h"
#include "player/FFPlay.h"

namespace ziv {

std::atomic<int> Interrupted{0};

TWakeUp &WakeUp() {
  static TWakeUp *wakeUp = new TWakeUp;
  return *wakeUp;
}

TOutcome Failed(int status, const std::string &why) { return {status, why}; }

std::string FirstOf(std::initializer_list<std::string> reasons) {
  for (const std::string &r : reasons)
    if (!r.empty()) return r;
  return {};
}

std::string Reason(TZIVadaru &player, const TLastError &lastError, const std::string &otherwise) {
  // The lines logged so far are seen first.
  GetLogger()->Flush();
  std::string remembered = player.LastErrorMessage(), logged = lastError.Text();
  if (remembered.empty()) return FirstOf({logged, otherwise});
  // A remembered error that already contains the logged line is returned alone, so nothing is said
  // twice.
  if (logged.empty() || remembered.find(logged) != std::string::npos) return remembered;
  return remembered + " (last error: " + logged + ")";
}

namespace {
const char *const LogFileFailedText = "the log file cannot be written: ";
} // namespace

std::string LogFileFailure() {
  GetLogger()->Flush();
  std::string error = GetLogger()->LogFileError();
  return error.empty() ? error : LogFileFailedText + error;
}

TOutcome Interruption() {
  int signal = Interrupted.load();
  // The status follows the shell's convention of 128 plus the signal: SIGINT, 2, gives 130.
  return Failed(128 + signal, std::string("interrupted by ") +
                                  (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM"
                                                                                   : "a signal"));
}

} // namespace ziv
