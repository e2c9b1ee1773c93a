// The engine's session ownership, stop and close, notifications and event delivery.
#include "player/engine/FFBasePlay.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "player/engine/PlayerList.h"
#include "player/engine/StreamComponents.h"

namespace ziv {

namespace {
// The player whose own worker thread (demux, play, audio output) this is, if any.
thread_local const TFFBasePlayer *OwnWorkerOf = nullptr;
} // namespace

void ServeMainThread() {
  if (IsMainThread()) ProcessMessages();
}

TFFBasePlayer::TWorkerMark::TWorkerMark(const TFFBasePlayer *player) : previous_(OwnWorkerOf) {
  OwnWorkerOf = player;
}

TFFBasePlayer::TWorkerMark::~TWorkerMark() { OwnWorkerOf = previous_; }

bool TFFBasePlayer::OnOwnWorkerThread() const {
  if (OwnWorkerOf == this) return true;
  if (!IsMainThread()) return false;
  // The main thread inside a handler that the demux thread waits for (OnBeforeFindStreamInfo,
  // OnFileOpen) counts as that thread: it cannot wait for it to end either.
  std::lock_guard guard(sessionLock_);
  return sessionRecord_ && MainThreadRunsCallOf(sessionRecord_->ReadThreadId);
}

void ReportSDLFailure(TFFBasePlayer *player, const char *fmt) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, SDL_GetError());
  if (player)
    player->ReportError(text, true);
  else
    GetLogger()->Log(nullptr, llError, text);
}

TFFBasePlayer::TFFBasePlayer(TFFBaseComponent *owner)
    : TFFBaseComponent(owner),
      optionParser_(Options, this, PlayerLibraries.Without(lkSDL2),
                    [this](const std::string &text, bool log) {
                      if (log)
                        ReportError(text, true);
                      else {
                        std::lock_guard guard(errorLock_);
                        lastErrorMessage_ = text;
                      }
                    }) {
  ResetState();
  // Last: from here on window events and quits of SDL reach this player.
  AddToPlayerList(this);
}

TFFBasePlayer::~TFFBasePlayer() {
  RemoveFromPlayerList(this);
  EndPlayback();
  // A start of playback handed to the main thread must not run on a player that is gone.
  CancelMainThreadCalls(this);
  JoinRetiredEventThreads(true);
  ClearNotifications();
}

void TFFBasePlayer::EndPlayback() {
  FreeEventThread();
  Stop(true);
  TPlaySession *owned;
  {
    std::lock_guard guard(sessionLock_);
    owned = sessionRecord_.get();
  }
  FreeSession(owned);
  // A failed open's last thread reports on this player: it goes first.
  while (FailThreadsRunning > 0) {
    ServeMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// --- Session -------------------------------------------------------------------------------

TPlaySession *TFFBasePlayer::AdoptSession(std::unique_ptr<TPlaySession> session) {
  TPlaySession *previous;
  {
    std::lock_guard guard(sessionLock_);
    previous = sessionRecord_.get();
  }
  FreeSession(previous);
  std::lock_guard guard(sessionLock_);
  sessionRecord_ = std::move(session);
  IoSession = sessionRecord_.get();
  ++sessionGeneration_;
  {
    // Before any decoder of the session runs: the pause of a paused start that its first
    // picture owes may come before the playback starts (the start waits for the main thread).
    std::lock_guard states(startStateLock_);
    playPosted_ = pauseOwed_ = false;
  }
  return sessionRecord_.get();
}

bool TFFBasePlayer::PublishSession(TPlaySession *session, bool playThreadFollows) {
  std::lock_guard guard(sessionLock_);
  if (session->AbortRequest || sessionRecord_.get() != session || sessionClosing_) return false;
  if (playThreadFollows) {
    PlayThreadDoneEvent->ResetEvent();
    playThreadFor_ = session;
  }
  Session = session;
  return true;
}

void TFFBasePlayer::FreeSession(TPlaySession *session) {
  {
    std::lock_guard guard(sessionLock_);
    if (!session || sessionRecord_.get() != session || sessionClosing_) return;
    sessionClosing_ = true;
  }
  // Nothing describes the input once it is closed.
  if (decoder_->FormatContext() && decoder_->FormatContext() == session->FormatContext.get())
    AttachDecoder(nullptr);
  // A recording of it ends first, while its input still runs: what the tap took is written.
  SessionClosing();
  // Closed while Session and IoSession still name it: its threads (and the interrupt
  // callback of a blocked input call) see the abort through them until they are joined.
  StreamClose(*session);
  std::unique_ptr<TPlaySession> record;
  {
    std::lock_guard guard(sessionLock_);
    // Its play thread was never started (a stop came first): nobody else says it ended.
    TPlaySession *expected = session;
    if (playThreadFor_.compare_exchange_strong(expected, nullptr)) PlayThreadDoneEvent->SetEvent();
    expected = session;
    Session.compare_exchange_strong(expected, nullptr);
    expected = session;
    IoSession.compare_exchange_strong(expected, nullptr);
    record = std::move(sessionRecord_);
    sessionClosing_ = false;
  }
  record.reset();
  // Every session runs on threads of its own, and the C library keeps what they freed in
  // per-thread pools: without handing it back, the process grows with each playback. With
  // another allocator in malloc's place (a sanitizer's, jemalloc) those pools are set up by the
  // first trim, which two players' play threads at once crashed in: one at a time.
  static std::mutex trimLock;
  std::lock_guard trim(trimLock);
  ::malloc_trim(0);
}

uint64_t TFFBasePlayer::InspectSession(const std::function<void(TPlaySession &)> &look) {
  std::lock_guard guard(sessionLock_);
  TPlaySession *session = Session;
  if (!session || sessionClosing_ || sessionRecord_.get() != session) return 0;
  look(*session);
  return sessionGeneration_;
}

bool TFFBasePlayer::AttachPacketTap(TPacketTap *tap, uint64_t generation,
                                    const std::function<void(TPlaySession &)> &first) {
  // Under the session lock: a close that begins after this sees the tap and ends it.
  std::lock_guard guard(sessionLock_);
  TPlaySession *session = Session;
  if (!session || sessionClosing_ || sessionGeneration_ != generation) return false;
  std::lock_guard tapGuard(tapLock_);
  if (first) first(*session);
  tap_ = tap;
  return true;
}

void TFFBasePlayer::DetachPacketTap(TPacketTap *tap) {
  std::lock_guard guard(tapLock_);
  if (tap_ == tap) tap_ = nullptr;
}

void TFFBasePlayer::CloseSession() {
  if (TPlaySession *session = Session) FreeSession(session);
  CloseVideoOutput();
  ResetState();
  // Lets the library log callback finish a line it may be holding back.
  if (av_log) av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

void TFFBasePlayer::ResetState() {
  PlayState = psStop;
  LastPosition = AV_NOPTS_VALUE;
  LastPositionBytes = -1;
  Position = -1;
  PositionBytes = -1;
  SeekByBytes = -1;
  if (!ClosingForOpen) {
    // The settings of one open are used up by it; the next open starts from scratch.
    for (TSettingText &spec : WantedStreamSpec) spec = "";
    InputFormat = nullptr;
    InputFormatIsOwn = false;
    StartPosition = AV_NOPTS_VALUE;
    LoopCount = 1;
    PlayDuration = AV_NOPTS_VALUE;
    EndAction = eaNothing;
    AudioCodecName = "";
    VideoCodecName = "";
    SubtitleCodecName = "";
    if (FFLoader().LibsLoaded(PlayerLibraries.Without(lkSDL2))) {
      std::lock_guard guard(OptionsLock);
      Options.Reset();
    }
  }
  SeekDoneEvent.SetEvent();
  SeekArrivedEvent.SetEvent();
  SeekInProgress = false;
}

void TFFBasePlayer::Stop(bool wait) {
  bool hasSession;
  uint64_t generation = sessionGeneration_;
  {
    // Under the session lock: the record cannot be freed while it is touched here.
    std::lock_guard guard(sessionLock_);
    TPlaySession *session = Session;
    hasSession = session != nullptr && !sessionClosing_;
    if (hasSession) {
      // Its threads must run again to see the close.
      if (session->Paused) TogglePause(session);
      session->Step = 0;
      RequestClose(session);
    } else if (!session) {
      // An open may still be running: cancel its blocking input call.
      IoStartTime = 0;
      if (TPlaySession *io = IoSession) io->AbortRequest = 1;
    }
  }
  // The threads of this playback cannot wait for themselves: the close request does it.
  if (!wait || OnOwnWorkerThread()) return;
  if (hasSession && startingPlaybackOn_ == CurrentThreadId()) {
    // Called from OnFileOpen: the play thread that would take the close request is not
    // started yet, and will not be. Close here instead.
    if (AcquirePlayLock(-1) == PlayLockAcquired) {
      CloseSession();
      ReleasePlayLock();
    }
    // No delivery thread runs yet to tell the host that this playback ended.
    EventState = psStop;
    DeliverEvent(&TFFBasePlayer::DoState, "OnState");
  } else if (hasSession) {
    StopWait(generation);
  }
  // A play thread still closing its session resets the per-open state when it is done;
  // the caller (an Open about to set new settings) must not race with that reset.
  WaitPlayThreadDone(generation);
}

namespace {
// Passes of the stop wait after which the stopping thread closes the session itself, while
// the demux thread is inside a read and in any case.
constexpr int StopTriesWhileReading = 10;
constexpr int StopTriesMax = 20;
} // namespace

void TFFBasePlayer::StopWait(uint64_t generation) {
  std::shared_ptr<TSyncEvent> done = PlayThreadDoneEvent;
  int tries = 1;
  while (!AppTerminating) {
    if (done->WaitFor(10) == TWaitResult::wrSignaled) break;
    ServeMainThread();
    if (!Session || sessionGeneration_ != generation) break;
    int locked = AcquirePlayLock(10);
    if (locked == PlayLockTimeout) {
      if (Session) continue;
      break;
    }
    if (locked != PlayLockAcquired) break;
    ++tries;
    TPlaySession *session = sessionGeneration_ == generation ? Session.load() : nullptr;
    bool finished = session == nullptr;
    if (session) {
      // The play thread does not take the close request: close the session here.
      if ((tries > StopTriesWhileReading && session->InReadFrame) || tries > StopTriesMax) {
        CloseSession();
        finished = true;
      } else {
        RequestClose(session);
      }
    }
    ReleasePlayLock();
    if (finished) break;
  }
  if (AppTerminating) {
    if (AcquirePlayLock(-1) == PlayLockAcquired) {
      CloseSession();
      ReleasePlayLock();
    }
  }
}

void TFFBasePlayer::WaitPlayThreadDone(uint64_t generation) {
  std::shared_ptr<TSyncEvent> done = PlayThreadDoneEvent;
  while (!AppTerminating && sessionGeneration_ == generation &&
         done->WaitFor(10) == TWaitResult::wrTimeout)
    ServeMainThread();
}

// --- Play thread ---------------------------------------------------------------------------

void TFFBasePlayer::RequestClose(TPlaySession *session) {
  EventQueue.Put(SessionEvent(CloseRequestEventType, session));
}

void TFFBasePlayer::RequestCloseOfCurrentSession(bool alsoWithoutOne) {
  std::lock_guard guard(sessionLock_);
  TPlaySession *session = Session;
  if (session || alsoWithoutOne) RequestClose(session);
}

void TFFBasePlayer::RequestRefresh(TPlaySession *session) {
  EventQueue.Put(SessionEvent(RefreshRequestEventType, session));
}

int TFFBasePlayer::AcquirePlayLock(int milliseconds) {
  if (milliseconds < 0) {
    playLock_.lock();
    return PlayLockAcquired;
  }
  // Polled rather than a timed lock: the timed wait of the C library is invisible to the
  // race detector, and the waits here are a few milliseconds anyway.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!playLock_.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return PlayLockTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  SuspendServing();
  return PlayLockAcquired;
}

void TFFBasePlayer::ReleasePlayLock() {
  ResumeServing();
  playLock_.unlock();
}

void TFFBasePlayer::FreeEventThread() {
  JoinRetiredEventThreads(false);
  std::unique_ptr<TFFEventThread> thread = std::move(EventThread);
  if (!thread) return;
  thread->Terminate();
  // Ends its wait for the next notification now; it takes what is left and sees the end.
  NotifyEvent.SetEvent();
  if (!thread->RunsThisCall()) {
    thread->WaitFor();
    return;
  }
  // Called from one of its handlers (say, an Open from OnState): it waits for this very call.
  // What it had still to tell is told here, before the new open begins; not while the process
  // ends.
  thread->Retire();
  if (!AppTerminating && !thread->StopDelivered() && !DeliverWaitingStates()) {
    EventState = psStop;
    DeliverEvent(&TFFBasePlayer::DoState, "OnState");
  }
  retiredEventThreads_.push_back(std::move(thread));
}

bool TFFBasePlayer::DeliverWaitingStates() {
  bool stopped = false;
  TNotifyRecord record;
  while (!stopped && TakeNotification(record) && record.Kind != nkNone) {
    if (record.Kind != nkState) continue;
    EventState = TPlayState(record.Value1);
    stopped = record.Value1 == psStop;
    DeliverEvent(&TFFBasePlayer::DoState, "OnState");
  }
  return stopped;
}

void TFFBasePlayer::JoinRetiredEventThreads(bool all) {
  for (auto it = retiredEventThreads_.begin(); it != retiredEventThreads_.end();) {
    if ((*it)->Finished() || (all && !(*it)->RunsThisCall())) {
      (*it)->WaitFor();
      it = retiredEventThreads_.erase(it);
    } else {
      ++it;
    }
  }
}

// --- State and events ----------------------------------------------------------------------

void TFFBasePlayer::PostState(TPlayState state) {
  PlayState = state;
  if (OnState)
    PostNotification({nkState, state, 0});
  else if (state == psStop)
    PostNotification({nkQuit, 0, 0});
}

void TFFBasePlayer::DoState() {
  if (TPlayStateEvent handler = OnState.Get()) handler(this, EventState);
}

void TFFBasePlayer::DoPosition() {
  int64_t position = EventPosition, bytes = EventPositionBytes;
  if (TPositionEvent handler = OnPosition.Get()) handler(this, position);
  if (TPosition2Event handler = OnPosition2.Get()) handler(this, position, bytes);
}

void TFFBasePlayer::DoOpenFailed() {
  // Before the handler: it may well try another input at once.
  OpenPending = false;
  if (TNotifyEvent handler = OnOpenFailed.Get()) handler(this);
}

void TFFBasePlayer::DoError(TErrorType error, const std::string &message) {
  if (TErrorNotifyEvent handler = OnError.Get()) handler(this, error, message);
}

void TFFBasePlayer::DoBeforeFindStreamInfo() {
  if (TBeforeFindStreamInfoEvent handler = OnBeforeFindStreamInfo.Get())
    handler(this, FormatContext);
}

void TFFBasePlayer::DeliverEvent(void (TFFBasePlayer::*call)(), const char *eventName) {
  try {
    if (TriggerEventInMainThread)
      CallInMainThread([this, call] { (this->*call)(); });
    else
      (this->*call)();
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(this, llError, "Error occurs %s: %s", eventName, e.what());
  } catch (...) {
    GetLogger()->LogFmt(this, llError, "Error occurs %s: %s", eventName, "unknown exception");
  }
}

void TFFBasePlayer::ReportError(const std::string &text, bool remember, TLogLevel level) {
  GetLogger()->Log(this, level, text);
  if (!remember) return;
  std::lock_guard guard(errorLock_);
  lastErrorMessage_ = text;
}

std::string TFFBasePlayer::LastErrorMessage() const {
  std::lock_guard guard(errorLock_);
  return lastErrorMessage_;
}

bool TFFBasePlayer::ParseOptions(const std::string &text) {
  std::lock_guard guard(OptionsLock);
  return optionParser_.ParseOptions(text);
}

bool TFFBasePlayer::SetOption(const std::string &name, const std::string &value) {
  std::lock_guard guard(OptionsLock);
  return optionParser_.SetOption(name, value);
}

} // namespace ziv
