#pragma once
// The player engine: the engine half of the player component. It owns the current playback
// session, the play lock, the event queue of the play thread, the notification ring read by
// the event delivery thread and the engine's threads, and reports through OnState,
// OnPosition, OnPosition2 and OnOpenFailed.
//
// Lock order: the process-wide player list lock is taken before a player's EventQueue lock
// and nowhere else while another engine lock is held. PlayLock is taken by the play thread
// around each event and each refresh and by Stop before it closes a session itself; the
// session, notification and error locks are leaves.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "binding/SyncEvent.h"
#include "log/FFLog.h"
#include "player/EngineThreads.h"
#include "player/EventQueue.h"
#include "player/Notifications.h"
#include "player/PlaySession.h"
#include "player/PlayerTypes.h"

namespace ziv {

inline constexpr const char *CreateMutexFailedText = "SDL_CreateMutex(): %s";
inline constexpr const char *CreateCondFailedText = "SDL_CreateCond(): %s";
inline constexpr const char *CreateThreadFailedText = "SDL_CreateThread(): %s";
inline constexpr const char *PlayThreadExceptionText = "PlayThread Exception: ";
inline constexpr const char *PeepEventsFailedText = "SDL_PeepEvents(): %s";

// Results of AcquirePlayLock.
inline constexpr int PlayLockAcquired = 0;
inline constexpr int PlayLockTimeout = 1;
inline constexpr int PlayLockGone = 3;

// Longest sleep of the play thread between two refresh steps, seconds.
inline constexpr double RefreshPeriod = 0.01;
// Smallest change of position (microseconds) worth a notification while the byte position
// stays the same.
inline constexpr int64_t DefaultPositionInterval = 30000;
// No blocking input call is being timed.
inline constexpr int64_t IoNotTimed = INT64_MAX;

class TFFBasePlayer;

// Logs fmt with SDL's error text at error level and, with a player, remembers it as its last
// error (the player reports it).
void ReportSDLFailure(TFFBasePlayer *player, const char *fmt);

class TFFBasePlayer : public TFFBaseComponent {
public:
  explicit TFFBasePlayer(TFFBaseComponent *owner = nullptr);
  // Leaves the player list, frees the event delivery thread and ends what still runs.
  // A derived class that overrides the virtual operations stops playback (Stop(true)) in
  // its own destructor, since the play thread calls them.
  ~TFFBasePlayer() override;
  const char *ClassName() const override { return "TFFBasePlayer"; }

  // --- Session -------------------------------------------------------------------------
  // The session of the current playback, set once its input is open. Many threads read it;
  // the record stays valid until FreeSession has joined every thread of the session.
  std::atomic<TPlaySession *> Session{nullptr};
  // The session from its creation on; read by the input's interrupt callback.
  std::atomic<TPlaySession *> IoSession{nullptr};
  // Start of the current blocking input call (av_gettime_relative), IoNotTimed, or 0 for
  // "cancel".
  std::atomic<int64_t> IoStartTime{IoNotTimed};

  // Makes the player the owner of a new session (it becomes IoSession); a session still
  // owned is freed first.
  TPlaySession *AdoptSession(std::unique_ptr<TPlaySession> session);
  // Closes the session (joining its threads), clears Session and IoSession when they name it
  // and frees it. Does nothing for a session this player does not own (any more).
  void FreeSession(TPlaySession *session);
  // Closes and frees Session, closes the video output and resets the per-open state.
  void CloseSession();
  void ResetState();
  // Stops playback; with wait, returns when the play thread has ended.
  void Stop(bool wait);

  // --- Play thread -----------------------------------------------------------------------
  TEventQueue EventQueue;
  // Posts the close event (0x8002) with the session to EventQueue.
  void RequestClose(TPlaySession *session);
  // Posts the redraw event (0x8003) with the session to EventQueue.
  void RequestRefresh(TPlaySession *session);
  // milliseconds < 0 waits without limit. PlayLockAcquired, PlayLockTimeout or PlayLockGone.
  int AcquirePlayLock(int milliseconds);
  void ReleasePlayLock();
  // Set while no play thread runs. Shared, because the ending play thread sets it last.
  std::shared_ptr<TSyncEvent> PlayThreadDoneEvent = std::make_shared<TSyncEvent>(true);
  std::atomic<bool> PlayThreadStarted{false};
  TSyncEvent SeekDoneEvent{true};
  TSyncEvent PictureQueuedEvent{true};
  // The event delivery thread of the current playback.
  std::unique_ptr<TFFEventThread> EventThread;
  // Frees the event delivery thread (it delivers psStop first unless it already did).
  void FreeEventThread();
  // The SDL window ID of the render surface, 0 while there is none. The render surface sets
  // it; window events of SDL reach the player through it.
  std::atomic<Uint32> RenderWindowID{0};
  // Size wanted for drawing; a window resize sets it.
  std::atomic<int> ScreenWidth{0}, ScreenHeight{0};

  // --- Notification ring -----------------------------------------------------------------
  void PostNotification(const TNotifyRecord &record);
  // False only once the ring no longer exists; an empty ring yields a record of kind nkNone.
  bool TakeNotification(TNotifyRecord &record);
  void ClearNotifications();
  // Set while the ring holds records.
  TSyncEvent NotifyEvent{false};

  // --- State and events ------------------------------------------------------------------
  std::atomic<TPlayState> PlayState{psStop};
  // Records the state and posts it: as a state record when OnState is assigned, otherwise
  // only psStop, as a quit record that ends the event delivery thread.
  void PostState(TPlayState state);
  // The values of the record being delivered.
  std::atomic<TPlayState> EventState{psStop};
  std::atomic<int64_t> EventPosition{0}, EventPositionBytes{0};
  // Handler calls of the delivery: OnState, OnPosition then OnPosition2, OnOpenFailed.
  void DoState();
  void DoPosition();
  // Calls OnOpenFailed and clears OpenPending in every case.
  void DoOpenFailed();
  // Runs a handler call on the main thread when TriggerEventInMainThread is set, else here.
  // An exception of the handler is logged; it never crosses into the engine thread.
  void DeliverEvent(void (TFFBasePlayer::*call)(), const char *eventName);

  TEventSlot<TPlayStateEvent> OnState;
  TEventSlot<TPositionEvent> OnPosition;
  TEventSlot<TPosition2Event> OnPosition2;
  TEventSlot<TNotifyEvent> OnOpenFailed;

  // --- Settings and per-open state -------------------------------------------------------
  std::atomic<bool> TriggerEventInMainThread{true};
  std::atomic<int> DecoderReorderPts{-1};
  std::atomic<int> SyncType{syncAudio};
  std::atomic<double> PlaybackSpeed{1.0};
  std::atomic<float> AudioPitch{1.0f};
  std::atomic<bool> OpenPending{false};
  std::atomic<bool> SeekInProgress{false};
  std::atomic<int64_t> LastPosition{AV_NOPTS_VALUE};
  std::atomic<int64_t> LastPositionBytes{-1};
  std::atomic<int64_t> Position{-1}, PositionBytes{-1};
  std::atomic<int64_t> PositionInterval{DefaultPositionInterval};

  // Logs text at error level with the player as sender; remember keeps it as the last error.
  void ReportError(const std::string &text, bool remember);
  std::string LastErrorMessage() const;

  // Computes the playing position and posts it; the decoders call it after each packet
  // handed to a codec and the video refresh after each step.
  void UpdatePosition();

  // --- Operations of the output half -----------------------------------------------------
  // One step of the picture schedule, under PlayLock on the play thread; may lower
  // remainingTime (seconds until the next step).
  virtual void VideoRefresh(TPlaySession &session, double &remainingTime);
  virtual void HandleCustomEvent(TPlaySession &session, const SDL_Event &event);
  virtual void CloseVideoOutput();

protected:
  std::mutex NotifyLock;
  TNotifyRing NotifyRing{};
  int NotifyRead = 0;
  int NotifyWrite = 0;

private:
  void StopWait();
  std::timed_mutex playLock_;
  // Guards the ownership of the session record; a leaf lock.
  std::mutex sessionLock_;
  std::unique_ptr<TPlaySession> sessionRecord_;
  bool sessionClosing_ = false;
  mutable std::mutex errorLock_;
  std::string lastErrorMessage_;
};

} // namespace ziv
