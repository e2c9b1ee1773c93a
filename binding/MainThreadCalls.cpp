// The hand-over of calls to the main thread: worker threads queue a call and (usually) wait
// until the main thread has run it, in its event loop or in one of the engine's waits.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "binding/MyUtils.h"

namespace ziv {

namespace {

struct TPendingCall {
  std::function<void()> Call;
  // Queued calls only: whose call it is, so that it can be withdrawn.
  const void *Owner = nullptr;
  bool Waited = false;
  uint32_t Caller = 0;
  std::exception_ptr Error;
  bool Done = false;
};

struct THandOver {
  std::mutex Lock;
  std::condition_variable Finished;
  // Rung at each hand-over, for a main thread that serves calls while it waits.
  std::condition_variable Handed;
  std::deque<std::shared_ptr<TPendingCall>> Pending;
  // Callers whose waited calls the main thread is running now, innermost last (a call may
  // serve further calls inside its own waits).
  std::vector<uint32_t> Running;
  std::function<void()> WakeHook;
  std::function<void()> MessagesHook;
};

THandOver &HandOver() {
  static THandOver *h = new THandOver; // lives to the very end: worker threads may still call
  return *h;
}

thread_local int ServingSuspended = 0;

void Enqueue(std::shared_ptr<TPendingCall> pending) {
  THandOver &h = HandOver();
  std::function<void()> wake;
  {
    std::lock_guard lock(h.Lock);
    h.Pending.push_back(std::move(pending));
    wake = h.WakeHook;
  }
  h.Handed.notify_all();
  if (wake) wake();
}

} // namespace

void CallInMainThread(const std::function<void()> &call) {
  if (!SyncToMainThread || IsMainThread()) {
    call();
    return;
  }
  auto pending = std::make_shared<TPendingCall>();
  pending->Call = call;
  pending->Waited = true;
  pending->Caller = CurrentThreadId();
  Enqueue(pending);
  THandOver &h = HandOver();
  std::unique_lock lock(h.Lock);
  h.Finished.wait(lock, [&] { return pending->Done; });
  if (pending->Error) std::rethrow_exception(pending->Error);
}

void QueueInMainThread(const void *owner, std::function<void()> call) {
  if (!SyncToMainThread || IsMainThread()) {
    try {
      call();
    } catch (...) {
    }
    return;
  }
  auto pending = std::make_shared<TPendingCall>();
  pending->Call = std::move(call);
  pending->Owner = owner;
  Enqueue(std::move(pending));
}

void CancelMainThreadCalls(const void *owner) {
  if (!owner) return;
  THandOver &h = HandOver();
  std::lock_guard lock(h.Lock);
  std::erase_if(h.Pending, [owner](const std::shared_ptr<TPendingCall> &p) {
    return !p->Waited && p->Owner == owner;
  });
}

bool CheckSynchronize() {
  if (!IsMainThread() || ServingSuspended > 0) return false;
  THandOver &h = HandOver();
  bool ranAny = false;
  for (;;) {
    std::shared_ptr<TPendingCall> next;
    {
      std::lock_guard lock(h.Lock);
      if (h.Pending.empty()) break;
      next = std::move(h.Pending.front());
      h.Pending.pop_front();
      if (next->Waited) h.Running.push_back(next->Caller);
    }
    try {
      next->Call();
    } catch (...) {
      next->Error = std::current_exception();
    }
    {
      std::lock_guard lock(h.Lock);
      if (next->Waited) {
        auto at = std::find(h.Running.rbegin(), h.Running.rend(), next->Caller);
        if (at != h.Running.rend()) h.Running.erase(std::next(at).base());
      }
      next->Done = true;
    }
    h.Finished.notify_all();
    ranAny = true;
  }
  return ranAny;
}

bool MainThreadRunsCallOf(uint32_t threadId) {
  THandOver &h = HandOver();
  std::lock_guard lock(h.Lock);
  return std::find(h.Running.begin(), h.Running.end(), threadId) != h.Running.end();
}

void SetMainThreadWakeHook(std::function<void()> hook) {
  std::lock_guard lock(HandOver().Lock);
  HandOver().WakeHook = std::move(hook);
}

void SetProcessMessagesHook(std::function<void()> hook) {
  std::lock_guard lock(HandOver().Lock);
  HandOver().MessagesHook = std::move(hook);
}

void ProcessMessages() {
  if (!IsMainThread() || ServingSuspended > 0) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(HandOver().Lock);
    hook = HandOver().MessagesHook;
  }
  if (hook) hook();
  CheckSynchronize();
}

void ServeCallsFor(int milliseconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!IsMainThread() || ServingSuspended > 0) {
    std::this_thread::sleep_until(until);
    return;
  }
  THandOver &h = HandOver();
  for (;;) {
    CheckSynchronize();
    std::unique_lock lock(h.Lock);
    if (!h.Handed.wait_until(lock, until, [&h] { return !h.Pending.empty(); })) return;
  }
}

void SuspendServing() { ++ServingSuspended; }
void ResumeServing() { --ServingSuspended; }

} // namespace ziv
