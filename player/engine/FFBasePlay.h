#pragma once
// The player engine: the engine half of the player component. It owns the per-player
// settings, the current playback session, the play lock, the event queue of the play thread,
// the notification ring read by the event delivery thread and the engine's threads, and
// reports through OnFileOpen, OnOpenFailed, OnState, OnPosition, OnPosition2, OnAudioHook,
// OnError and OnBeforeFindStreamInfo.
//
// Lock order: the process-wide player list lock is taken before a player's EventQueue lock
// and nowhere else while another engine lock is held. PlayLock is taken by the play thread
// around each event and each refresh and by Stop before it closes a session itself; the
// session lock may be taken inside it. The options, notification and error locks are leaves.
#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/SyncEvent.h"
#include "inspect/FFDecode.h"
#include "log/FFLog.h"
#include "options/FFmpegOpt.h"
#include "player/engine/EngineThreads.h"
#include "player/engine/EventQueue.h"
#include "player/engine/Notifications.h"
#include "player/engine/PacketTap.h"
#include "player/engine/PlaySession.h"
#include "player/engine/PlayerSettings.h"
#include "player/engine/PlayerTypes.h"
#include "player/engine/StreamChoice.h"
#include "player/engine/WindowInput.h"

namespace ziv {

class TBitmap;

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
inline constexpr double IdleRefreshPeriod = 0.05;
// Smallest change of position (microseconds) worth a notification while the byte position
// stays the same.
inline constexpr int64_t DefaultPositionInterval = 30000;
// No blocking input call is being timed.
inline constexpr int64_t IoNotTimed = INT64_MAX;

// A seek flag beside the AVSEEK_FLAG_* bits: land on the key picture before the target and
// show from there (fast, for scrubbing). Without it a seek decodes from that key picture but
// shows and sounds from the target itself.
inline constexpr int SeekKeyPicture = 0x10000;

// What happens when the media has been played to its end (EndAction).
enum TEndAction {
  eaNothing = 0,
  eaStop = 1,
  eaRestart = 2,
  eaPause = 3,
  eaPauseAndRestart = 4,
  eaPostEnd = 5
};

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

  // --- Settings -----------------------------------------------------------------------------
  // Public fields: the application sets them (normally before Open) and engine threads read
  // them where they apply. The per-open reset (ResetState) empties the ones marked so. The
  // numeric ones pass their rule (PlayerSettings.h) on every assignment: a value outside it
  // is refused with an error and changes nothing; the volume is held within 0..128.
  std::atomic<bool> DisableAudio{false}, DisableVideo{false}, DisableSubtitle{false};
  // Open no window, and so no video stream; DisableVideo itself stays as the host set it.
  std::atomic<bool> DisableDisplay{false};
  // For a host that records without a window (it starts its recording with the playback):
  // with DisableDisplay the video stream is still opened and decoded, though never shown, so
  // that it is recorded too, and an input with pictures alone plays.
  std::atomic<bool> RecordWithoutDisplay{false};
  // No video stream is opened for this open.
  bool VideoLeftOut() const { return DisableVideo || (DisableDisplay && !RecordWithoutDisplay); }
  // Read by the audio callback for every chunk.
  std::atomic<bool> Mute{false};
  TCheckedSetting<TAudioVolume> AudioVolume{*this, AudioVolumeRule, MaxAudioVolume};
  // Deliver the output blocks to OnAudioHook.
  std::atomic<bool> AudioHook{false};
  std::atomic<bool> TriggerEventInMainThread{true};
  // Microseconds; AV_NOPTS_VALUE: not set. Both reset per open.
  TCheckedSetting<int64_t> PlayDuration{*this, PlayDurationRule, AV_NOPTS_VALUE};
  TCheckedSetting<int64_t> StartPosition{*this, StartPositionRule, AV_NOPTS_VALUE};
  TCheckedSetting<int> EndAction{*this, EndActionRule, eaNothing}; // TEndAction; reset per open
  // How many times the input plays before EndAction applies: 1 once, 0 for ever. Each new
  // round starts at StartPosition (or the start). Reset per open.
  TCheckedSetting<int> LoopCount{*this, LoopCountRule, 1};
  // Microseconds the sound is shifted against the picture (positive: later); read while
  // playing, so a change is heard at once.
  TCheckedSetting<int64_t> AudioDelay{*this, AudioDelayRule, 0};
  // A subtitle file (SubRip, ASS/SSA, WebVTT) to show over the picture; empty: a .srt, .ass
  // or .ssa file beside a local input with its name is taken when there is one. Its streams
  // are listed after the input's own (Streams).
  TSettingText SubtitleFile;
  // TSyncType; while playing through SetSyncType, which also tells the session.
  TCheckedSetting<int> SyncType{*this, SyncTypeRule, syncAudio};
  TCheckedSetting<double> PlaybackSpeed{*this, PlaybackSpeedRule, 1.0};
  TCheckedSetting<float> AudioPitch{*this, AudioPitchRule, 1.0f};
  // Open the input in the thread that calls Open, before the demux thread starts.
  std::atomic<bool> OpenInCallingThread{false};
  std::atomic<bool> FindStreamInfo{true};
  std::atomic<bool> GenPts{false};
  std::atomic<bool> Fast{false};
  TCheckedSetting<int> LowRes{*this, LowResRule, 0};
  TCheckedSetting<int> DecoderReorderPts{*this, DecoderReorderPtsRule, -1};
  TCheckedSetting<int> FrameDrop{*this, FrameDropRule, -1};
  // -1: decided per input at open; 1: seek by bytes.
  TCheckedSetting<int> SeekByBytes{*this, SeekByBytesRule, -1};
  // 1: the demux thread never waits for full queues; set for live inputs at open.
  TCheckedSetting<int> InfiniteBuffer{*this, InfiniteBufferRule, -1};
  // Thread count of the filter graphs; 0: as many as each graph can use (FilterGraphThreads).
  TCheckedSetting<int> FilterThreads{*this, FilterThreadsRule, 0};
  std::atomic<bool> AutoRotate{true};
  std::atomic<bool> EndOnEof{true}, StopOnIoError{true}, EndOnReadError{true};
  // A live network input that ends, stalls or loses its server is opened again (psLost, then
  // psPlay when pictures are back) instead of ending.
  std::atomic<bool> Reconnect{false};
  // Milliseconds without a packet after which a live network input counts as lost.
  TCheckedSetting<int> StallTimeout{*this, StallTimeoutRule, 3000};
  // Use SoundTouch for tempo and pitch when it is loaded.
  std::atomic<bool> UseTempoProcessor{true};
  // Forced decoder names (reset per open); filter descriptions (avfilter graph syntax).
  TSettingText AudioCodecName, VideoCodecName, SubtitleCodecName;
  TSettingText VideoFilters, AudioFilters;
  // Stream specifier choosing the stream of each media type (reset per open).
  std::array<TSettingText, AVMEDIA_TYPE_NB> WantedStreamSpec;
  // SDL output device by name; empty: the default device.
  TSettingText WantedAudioDevice;
  // The show-mode setting: 0 chooses at open (pictures with video, else waves).
  TCheckedSetting<int> ShowModeSetting{*this, ShowModeRule, 0};
  // Sets SyncType and, while playing, the session's wanted master clock. False (reported)
  // for a value that names no clock; nothing changes then.
  bool SetSyncType(int value);

  // --- Input and options --------------------------------------------------------------------
  // Demuxer chosen by SetInputFormat; none: probe. Reset per open.
  std::atomic<const AVInputFormat *> InputFormat{nullptr};
  std::atomic<bool> InputFormatIsOwn{false};
  // The input being opened or played, as handed to OnBeforeFindStreamInfo.
  std::atomic<AVFormatContext *> FormatContext{nullptr};
  // Host window of the picture (an X11 window id), 0: none. Without a host window, the id of
  // the player's own window while that exists; 0 again once it is gone.
  std::atomic<uintptr_t> ScreenHandle{0};
  // The inspection component: describes the open input (FileInfoText) from the moment
  // playback starts until its session closes.
  TFFDecoder *Decoder() { return decoder_.get(); }
  // Attaches the inspection component to the open input (none: detaches it).
  void AttachDecoder(AVFormatContext *context);
  // Option dictionaries, guarded by OptionsLock (held only for short copies).
  TFFOptions Options;
  std::mutex OptionsLock;
  bool ParseOptions(const std::string &text);
  bool SetOption(const std::string &name, const std::string &value);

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
  // owned is freed first. Each adopted session starts a new generation.
  TPlaySession *AdoptSession(std::unique_ptr<TPlaySession> session);
  // Sets Session once the open succeeded, unless a stop cancelled the open meanwhile; under
  // the session lock, so that a Stop sees either the published session or the abort. With
  // playThreadFollows (StartPlayback comes next on this thread), a Stop from now on waits for
  // the play thread about to start.
  bool PublishSession(TPlaySession *session, bool playThreadFollows = false);
  // Closes the session (joining its threads), clears Session and IoSession when they name it
  // and frees it. Does nothing for a session this player does not own (any more).
  void FreeSession(TPlaySession *session);
  // Closes and frees Session, closes the video output and resets the per-open state.
  void CloseSession();
  void ResetState();
  // Stops playback; with wait, returns when the play thread has ended.
  void Stop(bool wait);
  // Ends whatever still runs for this player: the delivery thread, the playback, an open
  // under way and its failure thread. Destruction runs it; a derived class runs it first
  // when the play thread calls operations of its own.
  void EndPlayback();
  // Starts playback of the open Session: OnFileOpen, the delivery and play threads.
  void StartPlayback();
  // StartPlayback for the demux thread of an open nobody waits for: on the main thread when
  // the events go there, handed over without waiting, so that a handler of OnFileOpen may
  // stop the playback (and join the demux thread) or open anew.
  void StartPlaybackFromReader();
  // True on the threads of this player's playback that a handler or hook may run on but
  // that a waited Stop or an Open could not wait for (the demux thread, the play thread, the
  // audio output callback): waits there are not done, and Open is refused.
  bool OnOwnWorkerThread() const;
  // Marks the calling thread as such a thread of this player for the mark's lifetime.
  class TWorkerMark {
  public:
    explicit TWorkerMark(const TFFBasePlayer *player);
    ~TWorkerMark();
    TWorkerMark(const TWorkerMark &) = delete;
    TWorkerMark &operator=(const TWorkerMark &) = delete;

  private:
    const TFFBasePlayer *previous_;
  };
  // Set by Open around its stop of the previous playback: the per-open settings stay.
  std::atomic<bool> ClosingForOpen{false};
  std::atomic<bool> OpenPending{false};

  // --- Packet tap ---------------------------------------------------------------------------
  // Runs `look` on the published session under the session lock (it cannot close meanwhile)
  // and returns the session's generation; 0 when nothing plays or the session is closing.
  uint64_t InspectSession(const std::function<void(TPlaySession &)> &look);
  // Hands the packets of the played streams to `tap` from now on, while the session of that
  // generation plays; false when it no longer does. One tap at a time. `first` runs before,
  // with no packet read meanwhile: it may hand the tap what is queued and not yet decoded.
  bool AttachPacketTap(TPacketTap *tap, uint64_t generation,
                       const std::function<void(TPlaySession &)> &first);
  // No packet reaches the tap once this returns.
  void DetachPacketTap(TPacketTap *tap);
  // The demux thread: the tap (if any) sees a packet of a played stream and the session's
  // preroll keeps it, then `route` puts it in its queue; all in one step, so that a tap given
  // the preroll or the queued packets misses none.
  template <typename Route>
  void TapThenRoute(TPlaySession &s, const AVPacket *packet, bool played, Route route) {
    std::lock_guard guard(tapLock_);
    if (played) {
      if (tap_) tap_->TapPacket(packet);
      s.Preroll.Keep(packet, s);
    }
    route();
  }
  // Called when the session's teardown begins, before its demux thread is joined; the tap's
  // owner finishes with it here (the output half ends its recording).
  virtual void SessionClosing() {}
  // The recording notice being delivered; the output half tells its host (DoRecordNotice).
  std::atomic<int> EventRecordNotice{rnStarted};
  virtual void DoRecordNotice() {}

  // --- Control --------------------------------------------------------------------------
  // Pauses when playing, resumes when paused.
  void TogglePause(TPlaySession *session);
  void TogglePause();
  bool Paused();
  // Requests a seek from the demux thread (flags: AVSEEK_FLAG_* bits); a pending seek wins.
  void StreamSeek(TPlaySession *session, int flags, bool wait, int64_t rel, int64_t pos);
  // position: microseconds from the start of the input (bytes with AVSEEK_FLAG_BYTE).
  void SeekTo(int flags, bool wait, int64_t position);
  void PauseAtEnd();
  void DoEndAction();
  // Shows the next picture and stays paused (pauses first when playing).
  void StepFrame();

  // --- Streams and chapters --------------------------------------------------------------
  // The audio, video and subtitle streams of the playing input (empty when nothing plays).
  std::vector<TStreamEntry> Streams();
  // The index of the stream of that kind being played, -1 for none.
  int CurrentStream(AVMediaType kind);
  // Plays the stream of that index instead of the current one of its kind, or none with -1,
  // without a reopen. False with LastErrorMessage when nothing plays or no stream of that
  // kind has the index.
  bool SelectStream(AVMediaType kind, int index);
  // The chapters of the playing input, in order (empty when it has none).
  std::vector<TChapterEntry> Chapters();

  // --- Play thread -----------------------------------------------------------------------
  TEventQueue EventQueue;
  // Posts the close event (0x8002) with the session to EventQueue. The caller makes sure the
  // session cannot be freed meanwhile (it holds PlayLock or the session lock, or runs on one
  // of the session's own threads).
  void RequestClose(TPlaySession *session);
  // The same for whatever session is current, from a thread outside the playback (the SDL
  // event thread): the session is read and named under the session lock. With no session
  // nothing is posted, unless alsoWithoutOne asks for a request that names none.
  void RequestCloseOfCurrentSession(bool alsoWithoutOne = false);
  // Posts the redraw event (0x8003) with the session to EventQueue.
  void RequestRefresh(TPlaySession *session);
  // milliseconds < 0 waits without limit. PlayLockAcquired, PlayLockTimeout or PlayLockGone.
  int AcquirePlayLock(int milliseconds);
  void ReleasePlayLock();
  // Set while no play thread runs. Shared, because the ending play thread sets it last.
  std::shared_ptr<TSyncEvent> PlayThreadDoneEvent = std::make_shared<TSyncEvent>(true);
  std::atomic<bool> PlayThreadStarted{false};
  TSyncEvent SeekDoneEvent{true};
  // Reset by a seek request; set once the first picture of the new position is queued (audio
  // without a video stream), or the seek failed, the input ended without one, or playback
  // closed. A waited seek waits for it.
  TSyncEvent SeekArrivedEvent{true};
  TSyncEvent PictureQueuedEvent{true};
  // The event delivery thread of the current playback.
  std::unique_ptr<TFFEventThread> EventThread;
  // Frees the event delivery thread (it delivers psStop first unless it already did). Inside
  // one of that thread's own handlers it cannot be waited for: it is retired instead (it
  // delivers nothing more and ends once the handler returns) and joined later.
  void FreeEventThread();
  // Delivers the states still waiting in the notification queue (positions are dropped) on
  // this thread; true when one of them was psStop. For a delivery thread that ends early.
  bool DeliverWaitingStates();
  // Failure threads still running for this player; each lowers it as its last touch.
  std::atomic<int> FailThreadsRunning{0};
  // The SDL window ID of the render surface, 0 while there is none. The render surface sets
  // it; window events of SDL reach the player through it.
  std::atomic<Uint32> RenderWindowID{0};
  // Size wanted for drawing (0: not set); a window resize sets it.
  TCheckedSetting<int> ScreenWidth{*this, ScreenWidthRule, 0};
  TCheckedSetting<int> ScreenHeight{*this, ScreenHeightRule, 0};

  // --- Audio output ----------------------------------------------------------------------
  // Time of the audio callback's last start (av_gettime_relative).
  std::atomic<int64_t> AudioCallbackTime{0};
  // The open output device, 0 while none; its name ("" for the system default).
  std::atomic<SDL_AudioDeviceID> AudioDeviceId{0};
  TSettingText AudioDeviceName;

  // --- Notification queue ----------------------------------------------------------------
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
  // A playback opened paused reports psPause once its first picture is there (the video
  // decoder) or at once (no video): always after the play thread's psPlay, whichever thread
  // comes first. PostPlayStarted is the play thread's, PostStartPaused the decoder's.
  void PostPlayStarted();
  void PostStartPaused();
  // The values of the record being delivered.
  std::atomic<TPlayState> EventState{psStop};
  std::atomic<int64_t> EventPosition{0}, EventPositionBytes{0};
  // Handler calls of the delivery: OnState, OnPosition then OnPosition2, OnOpenFailed.
  void DoState();
  void DoPosition();
  // Hands a key or mouse action of the player's window on to OnWindowInput, delivered like
  // OnState, in order; nothing when no handler is assigned. Any thread; it never waits for
  // the handler (the SDL event thread calls it).
  void PostWindowInput(const TWindowInput &input);
  // The action being delivered and the handler's call (the delivery thread's).
  TWindowInput EventInput;
  void DoWindowInput();
  // Puts the player's own window (not one of the host's) into fullscreen on its screen, or
  // back; false when the player shows in no window of its own. Any thread.
  bool SetFullscreen(bool on);
  bool Fullscreen();
  // Names the player's own window so (the input's name is its title until then).
  bool SetWindowTitle(const std::string &title);
  // Calls OnOpenFailed and clears OpenPending in every case.
  void DoOpenFailed();
  // Calls OnError on the calling thread.
  void DoError(TErrorType error, const std::string &message);
  // Calls OnBeforeFindStreamInfo with FormatContext.
  void DoBeforeFindStreamInfo();
  // Runs a handler call on the main thread when TriggerEventInMainThread is set, else here.
  // An exception of the handler is logged; it never crosses into the engine thread.
  void DeliverEvent(void (TFFBasePlayer::*call)(), const char *eventName);

  TEventSlot<TFileOpenEvent> OnFileOpen;
  TEventSlot<TNotifyEvent> OnOpenFailed;
  TEventSlot<TPlayStateEvent> OnState;
  TEventSlot<TPositionEvent> OnPosition;
  TEventSlot<TPosition2Event> OnPosition2;
  TEventSlot<TAudioHookEvent> OnAudioHook;
  TEventSlot<TErrorNotifyEvent> OnError;
  TEventSlot<TBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
  // Keys and mouse actions in the player's own window (WindowInput.h).
  TEventSlot<TWindowInputEvent> OnWindowInput;

  // --- Positions -------------------------------------------------------------------------
  std::atomic<bool> SeekInProgress{false};
  std::atomic<int64_t> LastPosition{AV_NOPTS_VALUE};
  std::atomic<int64_t> LastPositionBytes{-1};
  std::atomic<int64_t> Position{-1}, PositionBytes{-1};
  TCheckedSetting<int64_t> PositionInterval{*this, PositionIntervalRule, DefaultPositionInterval};
  // Computes the playing position and posts it; the decoders call it after each packet
  // handed to a codec and the video refresh after each step.
  void UpdatePosition();

  // Logs text at error level with the player as sender; remember keeps it as the last error.
  void ReportError(const std::string &text, bool remember, TLogLevel level = llError);
  std::string LastErrorMessage() const;

  // --- Operations of the output half -----------------------------------------------------
  // The video output overrides these; the engine's own forms keep an audio-only playback
  // complete and never leave a decoder waiting.
  //
  // Takes a filtered picture for the picture queue (the frame's content may be moved out).
  // 0, or -1 to end the video decoder thread. The engine's form releases the picture.
  virtual int QueuePicture(TPlaySession &session, AVFrame *frame, double pts, double duration,
                           int64_t pos, int serial);
  // Body of the subtitle decoder thread. The engine's form decodes and drops subtitles.
  virtual int RunSubtitleDecoder(TPlaySession &session);
  // Start the session's video or subtitle decoder thread once the stream open has set its
  // decoder up. 0 or a negative code. The engine's forms run the engine's thread bodies.
  virtual int StartVideoDecoder(TPlaySession &session);
  virtual int StartSubtitleDecoder(TPlaySession &session);
  // At the open, once the input's streams are open: the subtitle files to show beside them
  // (ExternalSubtitles). The engine's form has none.
  virtual void OpenSubtitleFiles(TPlaySession &) {}
  // One step of the picture schedule, under PlayLock on the play thread; may lower
  // remainingTime (seconds until the next step). The engine's form follows the external
  // clock of live inputs and updates the position.
  virtual void VideoRefresh(TPlaySession &session, double &remainingTime);
  virtual void HandleCustomEvent(TPlaySession &session, const SDL_Event &event);
  // Calls OnFileOpen with the open input's duration and picture size.
  virtual void DoFileOpen();
  // Stores the show-mode setting; with a session it applies at once. False (reported) for a
  // mode that does not exist; nothing changes then.
  virtual bool SetShowMode(int mode);
  // The picture on screen as a bitmap and its timestamp; false when there is none.
  virtual bool GetCurrentPicture(TBitmap *&bitmap, int64_t &pts);
  virtual void SetScreenHandle(uintptr_t handle);
  virtual void CloseVideoOutput();

protected:
  std::mutex NotifyLock;
  TNotifyRing NotifyRing;

private:
  // Both wait for the playback of one generation only: a handler run inside the wait may
  // open anew, and the newer playback is not this stop's to end.
  void StopWait(uint64_t generation);
  // Joins retired delivery threads: those that ended, or with all, every one.
  void JoinRetiredEventThreads(bool all);
  std::vector<std::unique_ptr<TFFEventThread>> retiredEventThreads_;
  // The thread running StartPlayback's OnFileOpen now (0: none): a waited Stop from there
  // cannot wait for the play thread that StartPlayback has yet to start.
  std::atomic<uint32_t> startingPlaybackOn_{0};
  // A published session whose play thread is still to come; whoever frees it first makes
  // the done event say that no play thread will come.
  std::atomic<TPlaySession *> playThreadFor_{nullptr};
  std::atomic<uint64_t> sessionGeneration_{0};
  // The serial of the clock the last position came from.
  std::atomic<int> lastPositionSerial_{-1};
  friend class TPlayThread;
  // Waits (serving main-thread calls) until no play thread runs any more.
  void WaitPlayThreadDone(uint64_t generation);
  std::mutex playLock_;
  // Guards tap_; taken inside the session lock, before the packet queues' and the tap's locks.
  std::mutex tapLock_;
  TPacketTap *tap_ = nullptr;
  // Guards the ownership of the session record and the publication of Session; taken by
  // the control operations while they touch the session, so it cannot be freed under them.
  mutable std::recursive_mutex sessionLock_;
  std::unique_ptr<TPlaySession> sessionRecord_;
  bool sessionClosing_ = false;
  mutable std::mutex errorLock_;
  // Orders psPlay and the psPause of a paused start (a leaf lock).
  std::mutex startStateLock_;
  bool playPosted_ = false, pauseOwed_ = false;
  std::string lastErrorMessage_;
  TOptionParser optionParser_;
  std::unique_ptr<TFFDecoder> decoder_ = std::make_unique<TFFDecoder>();
};

// Waits on the main thread keep running the calls that worker threads hand over.
void ServeMainThread();

} // namespace ziv
