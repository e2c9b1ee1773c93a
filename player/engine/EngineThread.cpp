/*
 * Runs a thread body through one wrapper, on a thread its owner joins or on a detached one that
 * owns its object.
 */
#include "player/engine/EngineThreads.h"

#include <chrono>

#include "binding/MyUtils.h"

namespace ziv {

TEngineThread::~TEngineThread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TEngineThread::WaitFor() {
  // Joining itself would deadlock, so a call from the thread's own body returns at once.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  if (IsMainThread())
    while (!finished_) {
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  thread_.join();
}

void TEngineThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TEngineThread::StartFreeOnTerminate(std::unique_ptr<TEngineThread> thread) {
  // The closure is the sole owner, so the object dies only after Run returns.
  std::thread([owned = std::move(thread)] { owned->Run(); }).detach();
}

void TEngineThread::Run() noexcept {
  threadId_ = CurrentThreadId();
  NameCurrentThread(name_);
  try {
    Execute();
  } catch (...) {
    // Each thread body reports its own failures; nothing may leave the thread.
  }
  // Reached after an exception too, or WaitFor's loop on the main thread would never end.
  finished_ = true;
}

} // namespace ziv
