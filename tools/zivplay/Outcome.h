#pragma once
// How a zivplay run ends: its exit status and the line that says why, the last error the log
// told, a signal that asked it to end, and the wake-up of its main loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>

#include "log/LogMessage.h"

namespace ziv {

class TZIVadaru;

// The signal that asked the program to end, 0 while none did.
extern std::atomic<int> Interrupted;


// The main loop sleeps until another thread hands it a call (a log line for OnLog, an event),
// so that lines go out as fast as they come and a burst does not overflow the log's ring.
// Lives to the end of the process: a thread may still ring it while the program ends.
struct TWakeUp {
  std::mutex Lock;
  std::condition_variable Rung;
  bool Pending = false;
  void Ring() {
    {
      std::lock_guard guard(Lock);
      Pending = true;
    }
    Rung.notify_one();
  }
  void Wait(std::chrono::milliseconds longest) {
    std::unique_lock guard(Lock);
    Rung.wait_for(guard, longest, [this] { return Pending; });
    Pending = false;
  }
};

TWakeUp &WakeUp();

// How a run ended: the exit status, and the line that says why when it is not 0.
struct TOutcome {
  int Status = 0;
  std::string Why;
};

TOutcome Failed(int status, const std::string &why);

// What the log said last at error level, for a run that must say why it failed: the
// player's remembered error may be a summary ("Failed to open file ...") or missing. Fatal
// lines are such summaries and are not kept.
class TLastError {
public:
  void Saw(TLogLevel level, const std::string &line) {
    if (level != llError) return;
    std::string piece = std::string("[") + LevelNames[level] + "] ";
    size_t at = line.find(piece);
    std::lock_guard guard(lock_);
    text_ = at == std::string::npos ? line : line.substr(at + piece.size());
  }
  std::string Text() const {
    std::lock_guard guard(lock_);
    return text_;
  }

private:
  mutable std::mutex lock_;
  std::string text_;
};

// The first of the reasons that is not empty.
std::string FirstOf(std::initializer_list<std::string> reasons);
// The player's remembered error, with the last error line of the log when that says more.
std::string Reason(TZIVadaru &player, const TLastError &lastError, const std::string &otherwise);
// Why the log file failed, once the lines logged so far were delivered to it; empty while it
// works or when none was asked for.
std::string LogFileFailure();
// The outcome of a run a signal ended.
TOutcome Interruption();

} // namespace ziv
