// The event delivery thread: takes the notification ring's records and calls the
// application's handlers, on the main thread when TriggerEventInMainThread is set.
#include "binding/MyUtils.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

namespace {
// How long one wait for a new notification lasts before the termination flag is checked
// again. Whoever ends the thread also sets the event, so this only bounds a missed wake.
constexpr int NotifyWaitStep = 100;
} // namespace

TFFEventThread::TFFEventThread(TFFBasePlayer &player)
    : TEngineThread(EventThreadName), player_(player) {}

TFFEventThread::~TFFEventThread() {
  // Not left to the base's destructor: by then this object's own part is gone, while the
  // thread may still be in Execute, or not even in it yet.
  if (Finished()) return;
  Terminate();
  player_.NotifyEvent.SetEvent();
  WaitFor();
}

std::unique_ptr<TFFEventThread> TFFEventThread::Launch(TFFBasePlayer &player) {
  auto thread = std::make_unique<TFFEventThread>(player);
  thread->Start();
  return thread;
}

bool TFFEventThread::RunsThisCall() const {
  uint32_t id = ThreadId();
  if (id == 0) return false;
  return id == CurrentThreadId() || (IsMainThread() && MainThreadRunsCallOf(id));
}

void TFFEventThread::Execute() {
  while (!AppTerminating && !Terminated()) {
    TNotifyRecord record;
    if (!player_.TakeNotification(record)) break;
    bool stop = false;
    switch (record.Kind) {
    case nkPosition:
      player_.EventPosition = record.Value1;
      player_.EventPositionBytes = record.Value2;
      player_.DeliverEvent(&TFFBasePlayer::DoPosition, "OnPosition");
      break;
    case nkState:
      player_.EventState = TPlayState(record.Value1);
      if (record.Value1 == psStop) stopDelivered_ = stop = true;
      player_.DeliverEvent(&TFFBasePlayer::DoState, "OnState");
      break;
    case nkRecord:
      player_.EventRecordNotice = int(record.Value1);
      player_.DeliverEvent(&TFFBasePlayer::DoRecordNotice, "OnRecord");
      break;
    case nkInput:
      player_.EventInput = std::move(record.Input);
      player_.DeliverEvent(&TFFBasePlayer::DoWindowInput, "OnWindowInput");
      break;
    case nkQuit:
      stop = true;
      break;
    case nkNone:
      break;
    }
    if (stop) break;
    bool terminated = false;
    while (!AppTerminating &&
           player_.NotifyEvent.WaitFor(NotifyWaitStep) == TWaitResult::wrTimeout)
      if (Terminated()) {
        terminated = true;
        break;
      }
    if (terminated) break;
  }
  // Whoever watches OnState learns every state and that playback ended, even when the thread
  // was ended early.
  if (!AppTerminating && !stopDelivered_ && !retired_ && player_.DeliverWaitingStates())
    stopDelivered_ = true;
  if (!AppTerminating && !stopDelivered_ && !retired_) {
    stopDelivered_ = true;
    player_.EventState = psStop;
    player_.DeliverEvent(&TFFBasePlayer::DoState, "OnState");
  }
}

} // namespace ziv
