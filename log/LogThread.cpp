#include "log/LogThread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "binding/MyUtils.h"
#include "binding/SyncEvent.h"
#include "log/FFLog.h"
#include "log/LogMessage.h"
#include "log/LogQueue.h"
#include "log/LogSettings.h"

namespace ziv {

namespace {

inline constexpr int IdleWaitMs = 10;
// The delivery thread's wait for the next message. A stop sets the queue's event, so this
// only bounds a wake that was missed; a shorter step would only wake the thread for nothing.
inline constexpr int DeliveryWaitMs = 100;

struct TThreadState {
  std::mutex ThreadLock; // guards Thread and the start/stop decision
  std::thread Thread;
  std::atomic<bool> Running{false};
  std::atomic<bool> StopRequested{false};
  std::atomic<uint32_t> ThreadId{0};
  TSyncEvent Ended{true};
};

// Lives to the very end of the process: a thread that could not be stopped in time may still
// touch it while the process exits.
TThreadState &State() {
  static TThreadState *state = new TThreadState;
  return *state;
}

struct TNoticeState {
  std::mutex Lock;
  std::function<void(const std::string &)> Hook;
};

TNoticeState &Notice() {
  static TNoticeState *state = new TNoticeState;
  return *state;
}

} // namespace

void TLogThread::Ensure() {
  TThreadState &st = State();
  if (st.Running.load(std::memory_order_acquire)) return;
  std::lock_guard guard(st.ThreadLock);
  if (st.Running || st.StopRequested || LogFinalized) return;
  try {
    st.Ended.ResetEvent();
    st.Running = true;
    st.Thread = std::thread(&TLogThread::Execute);
  } catch (...) {
    st.Running = false;
    st.Ended.SetEvent();
  }
}

void TLogThread::Execute() {
  NameCurrentThread("log_thread");
  TThreadState &st = State();
  st.ThreadId = LogThreadId();
  TLogQueue &queue = MainLogQueue();
  while (!st.StopRequested) {
    try {
      queue.DeliverNext();
    } catch (const std::exception &e) {
      ShowLogError(e.what());
    } catch (...) {
      ShowLogError("Unknown error while delivering a log message.");
    }
    // The event stays signalled while messages are queued, so they go out back to back.
    while (!st.StopRequested && queue.Event().WaitFor(DeliveryWaitMs) == TWaitResult::wrTimeout) {
    }
  }
  st.Running = false;
  st.Ended.SetEvent();
}

bool TLogThread::Stop(int timeoutMs) {
  TThreadState &st = State();
  {
    std::lock_guard guard(st.ThreadLock);
    st.StopRequested = true;
    MainLogQueue().Event().SetEvent();
    if (!st.Thread.joinable()) return true;
  }
  // A delivery may be waiting for the main thread to run OnLog; serving it lets the delivery
  // go on (OnLog itself is no longer raised) and see the stop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (st.Ended.WaitFor(0) == TWaitResult::wrTimeout) {
    if (std::chrono::steady_clock::now() > deadline) break;
    CheckSynchronize();
    st.Ended.WaitFor(IdleWaitMs);
  }
  std::lock_guard guard(st.ThreadLock);
  if (st.Ended.IsSet()) {
    st.Thread.join();
    return true;
  }
  // Stuck in an OnLog handler: leave it to the end of the process. Everything it can reach
  // lives to the end.
  st.Thread.detach();
  return false;
}

bool TLogThread::Stopping() { return State().StopRequested; }
bool TLogThread::Running() { return State().Running; }
bool TLogThread::IsCurrent() { return State().Running && State().ThreadId == LogThreadId(); }

void SetLogNoticeHook(std::function<void(const std::string &)> hook) {
  std::lock_guard guard(Notice().Lock);
  Notice().Hook = std::move(hook);
}

void ShowLogError(const std::string &text) {
  std::function<void(const std::string &)> hook;
  {
    std::lock_guard guard(Notice().Lock);
    hook = Notice().Hook;
  }
  try {
    if (hook) {
      hook(text);
      return;
    }
  } catch (...) {
  }
  std::string notice = "Information: " + text + "\n";
  std::fputs(notice.c_str(), stderr);
}

} // namespace ziv
