#pragma once
// The one log delivery thread of the process and the notice shown when delivery or the log
// file fails.
#include <string>

namespace ziv {

// Takes the messages of MainLogQueue one by one, writes each to the log file and raises OnLog,
// normally on the main thread. Started by the first message for delivery; stopped once, at
// process shutdown.
class TLogThread {
public:
  // Starts the thread unless it runs or logging has shut down. Safe from any thread; never
  // throws (a thread that cannot be started is tried again at the next message).
  static void Ensure();
  // Asks the thread to stop and waits up to timeoutMs for it, serving main-thread calls while
  // it waits so that a delivery waiting for the main thread comes free. Undelivered messages
  // are dropped. True when the thread has ended (or never ran); otherwise it is left to the
  // end of the process.
  static bool Stop(int timeoutMs);
  // True once Stop was asked: no OnLog is raised any more.
  static bool Stopping();
  static bool Running();
  // True on the delivery thread itself (in an OnLog that runs there, or in the notice).
  static bool IsCurrent();

private:
  static void Execute();
};

inline void EnsureLogThread() { TLogThread::Ensure(); }

// The "Information" notice: the application's hook when installed (see SetLogNoticeHook),
// standard error otherwise. Runs on the calling thread and never throws.
void ShowLogError(const std::string &text);

} // namespace ziv
