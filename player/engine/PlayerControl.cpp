// The control interface of the engine: starting playback of an open input, pause, seek,
// the end actions, the playing position and the master clock choice; and the engine's own
// forms of the output operations.
#include <cmath>

#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/FFBasePlay.h"
#include "player/engine/SeekProgress.h"
#include "player/engine/SeekTarget.h"
#include "player/engine/StreamComponents.h"

namespace ziv {

namespace {
// How long a pause toggle waits for a pending seek or for the next picture.
constexpr int ToggleWaitMs = 250;
// Step of a waited seek.
constexpr int SeekWaitStepMs = 100;

void WaitServing(TSyncEvent &event, int stepMs) {
  while (!AppTerminating && event.WaitFor(stepMs) == TWaitResult::wrTimeout) ServeMainThread();
}
} // namespace

void TFFBasePlayer::StartPlayback() {
  TPlaySession *session = Session;
  // The open is no longer pending from here on: a handler of OnFileOpen may open again.
  OpenPending = false;
  if (!session) return;
  AttachDecoder(session->FormatContext.get());
  if (FFLoader().LibsLoaded(PlayerLibraries.Without(lkSDL2))) {
    // Options given before this open are used up by it.
    std::lock_guard guard(OptionsLock);
    Options.Reset();
  }
  {
    struct TStarting {
      std::atomic<uint32_t> &On;
      uint32_t Previous;
      ~TStarting() { On = Previous; }
    } starting{startingPlaybackOn_, startingPlaybackOn_.exchange(CurrentThreadId())};
    DeliverEvent(&TFFBasePlayer::DoFileOpen, "OnFileOpen");
  }
  {
    // The handler stopped this playback or opened another one: nothing of it starts.
    std::lock_guard guard(sessionLock_);
    if (Session != session || sessionClosing_) return;
  }
  bool launched = false;
  try {
    EventThread = TFFEventThread::Launch(*this);
    PlayThreadStarted = false;
    launched = TPlayThread::Launch(*this);
  } catch (...) {
    // No play thread will end: nothing may wait for one.
    if (!launched) PlayThreadDoneEvent->SetEvent();
    throw;
  }
  if (launched)
    while (!PlayThreadStarted && !AppTerminating && !PlayThreadDoneEvent->IsSet()) {
      ServeMainThread();
      ServeCallsFor(10);
    }
  EnsureSDLEventThread();
}

void TFFBasePlayer::StartPlaybackFromReader() {
  if (TriggerEventInMainThread && SyncToMainThread && !IsMainThread())
    QueueInMainThread(this, [this, generation = sessionGeneration_.load()] {
      // An open or stop since then made this start stale.
      if (sessionGeneration_ == generation) StartPlayback();
    });
  else
    StartPlayback();
}

void TFFBasePlayer::AttachDecoder(AVFormatContext *context) {
  try {
    decoder_->AttachContext(context);
  } catch (const std::exception &e) {
    // Without its libraries the component stays detached; playback does not depend on it.
    GetLogger()->Log(this, llWarning, e.what());
  }
}

// --- Pause -------------------------------------------------------------------------------

void TFFBasePlayer::TogglePause(TPlaySession *session) {
  std::lock_guard guard(sessionLock_);
  if (!session || Session != session || sessionClosing_) return;
  TPlaySession &s = *session;
  if (s.Paused) {
    double now = av_gettime_relative() / 1000000.0;
    // The picture schedule moves on by the time spent paused.
    const TClock &reference = std::isnan(s.VideoSyncClock.Pts.load()) ? s.ExternalSyncClock
                                                                      : s.VideoSyncClock;
    s.ScheduleTime = s.ScheduleTime + now - reference.LastUpdated;
    SetClock(s.VideoSyncClock, GetClock(s.VideoSyncClock), s.VideoSyncClock.Serial);
    s.Paused = 0;
  } else {
    // Pause on a picture: let the one being decoded arrive first.
    if (s.VideoStream >= 0 && PictureQueuedEvent.WaitFor(ToggleWaitMs) == TWaitResult::wrTimeout)
      PictureQueuedEvent.SetEvent();
    if (Session != session) return;
    // No waiting for a seek under way: its picture is shown when it comes, paused or not.
    PausedDuringSeek(s);
    s.Paused = 1;
  }
  SetClock(s.ExternalSyncClock, GetClock(s.ExternalSyncClock), s.ExternalSyncClock.Serial);
  int paused = s.Paused;
  for (TClock *c : {&s.AudioSyncClock, &s.VideoSyncClock, &s.ExternalSyncClock}) c->Paused = paused;
}

void TFFBasePlayer::TogglePause() {
  std::lock_guard guard(sessionLock_);
  if (TPlaySession *session = Session) TogglePause(session);
}

bool TFFBasePlayer::Paused() {
  std::lock_guard guard(sessionLock_);
  TPlaySession *session = Session;
  return session && session->Paused;
}

void TFFBasePlayer::PauseAtEnd() {
  std::lock_guard guard(sessionLock_);
  TPlaySession *session = Session;
  if (!session || sessionClosing_ || session->Paused) return;
  TogglePause(session);
  session->Step = 0;
  PostState(psPause);
}

// --- Seek --------------------------------------------------------------------------------

void TFFBasePlayer::StreamSeek(TPlaySession *session, int flags, bool wait, int64_t rel, int64_t pos) {
  {
    std::lock_guard guard(sessionLock_);
    if (!session || Session != session || sessionClosing_) return;
    // A request not yet carried out is replaced: the newest wins.
    RequestSeek(*this, *session, flags, rel, pos);
    SDL_CondSignal(session->ReadWakeup.get());
  }
  if (!wait) return;
  // Outside the session lock: a close may come meanwhile, and its reset sets the event.
  WaitServing(SeekArrivedEvent, SeekWaitStepMs);
}

void TFFBasePlayer::SeekTo(int flags, bool wait, int64_t position) {
  TPlaySession *session;
  {
    std::lock_guard guard(sessionLock_);
    session = Session;
    if (!session || sessionClosing_ || position == AV_NOPTS_VALUE) return;
    AVFormatContext *ic = session->FormatContext.get();
    if (!(flags & AVSEEK_FLAG_BYTE) && ic && ic->start_time != AV_NOPTS_VALUE && ic->start_time != 0)
      position += ic->start_time;
  }
  StreamSeek(session, flags, wait, 0, position);
}

// --- End of the media --------------------------------------------------------------------

void TFFBasePlayer::DoEndAction() {
  auto restart = [this] { SeekToRoundStart(*this, true); };
  switch (EndAction) {
  case eaStop:
    Stop(false);
    break;
  case eaRestart:
    restart();
    break;
  case eaPause:
    PauseAtEnd();
    break;
  case eaPauseAndRestart:
    PauseAtEnd();
    restart();
    break;
  case eaPostEnd:
    PostState(psEnd);
    break;
  default:
    break;
  }
}

void TFFBasePlayer::UpdatePosition() {
  TPlaySession *session = Session;
  if (!session || session->IsImageSequence) return;
  TPlaySession &s = *session;
  bool video = s.VideoStream >= 0, audio = s.AudioStream >= 0;
  bool pictureClock = video && (!audio || s.FramesQueuedSinceSeek > 1);
  const TClock *clock = nullptr;
  if (pictureClock) {
    clock = &s.VideoSyncClock;
    if (std::isnan(clock->Pts.load()))
      clock = (!audio || GetMasterSyncType(s) == syncVideo) ? &s.ExternalSyncClock : &s.AudioSyncClock;
  } else if (audio && s.AudioClockValid == 1) {
    clock = &s.AudioSyncClock;
  }
  // Right after a precise seek its target is the position, before any clock has a time of it.
  double current = NAN;
  int64_t position = PositionBySeekTarget(s, nullptr, AV_NOPTS_VALUE);
  if (clock) {
    current = GetClock(*clock);
    // The position is wanted even while the clock follows an older serial.
    double anySerial = GetClock(*clock, false);
    // A clock without a time yet has no position to tell (0 would be wrong after a start
    // position).
    if (std::isnan(anySerial)) return;
    position = PositionBySeekTarget(s, clock, std::llround(anySerial * 1000000.0) - s.StartTime);
    // A clock set again from late output data (a device that waited for a busy machine) can
    // land a little before where its running time had got to. Within one serial the position
    // a host sees never moves back; a seek starts a new serial and may.
    int serial = clock->Serial;
    int64_t posted = LastPosition;
    if (lastPositionSerial_.exchange(serial) == serial && posted != AV_NOPTS_VALUE && position < posted)
      position = posted;
  } else if (position == AV_NOPTS_VALUE) {
    return;
  }

  TFrameQueue &own = pictureClock ? s.PictureFrames : s.AudioFrames;
  TFrameQueue &other = pictureClock ? s.AudioFrames : s.PictureFrames;
  int64_t bytes = FrameQueueLastPos(own);
  if (bytes < 0 && (pictureClock ? audio : video)) bytes = FrameQueueLastPos(other);
  if (bytes < 0) bytes = s.IoBytePosition;
  Position = position;
  PositionBytes = bytes;

  int64_t duration = s.MediaDuration;
  if (duration > 0 && position >= duration) {
    position = duration;
    // The end position is always posted.
    if (position != LastPosition) LastPosition = 0;
  }
  int64_t last = LastPosition;
  bool unchanged = last != AV_NOPTS_VALUE && std::llabs(position - last) <= PositionInterval &&
                   LastPositionBytes >= 0 && bytes == LastPositionBytes;
  if (!unchanged) {
    LastPosition = position;
    LastPositionBytes = bytes;
    if (OnPosition || OnPosition2) PostNotification({nkPosition, position, bytes});
  }

  int64_t playDuration = PlayDuration;
  if (playDuration != AV_NOPTS_VALUE && !std::isnan(current)) {
    int64_t start = StartPosition;
    int64_t limit = start != AV_NOPTS_VALUE ? start + playDuration : playDuration;
    if (position < limit)
      s.PlayDurationReached = 0;
    else if (!s.PlayDurationReached.exchange(1) && !StartNextRound(*this, s))
      DoEndAction();
  }
}

bool TFFBasePlayer::SetSyncType(int value) {
  if (!SyncType.Set(value)) return false;
  std::lock_guard guard(sessionLock_);
  if (TPlaySession *session = Session) {
    session->WantedSyncType = value;
    session->MasterSyncTypeValid = 0;
  }
  return true;
}

// --- The engine's own forms of the output operations ------------------------------------

int TFFBasePlayer::QueuePicture(TPlaySession &, AVFrame *frame, double, double, int64_t, int) {
  av_frame_unref(frame);
  return 0;
}

int TFFBasePlayer::RunSubtitleDecoder(TPlaySession &s) {
  AVSubtitle sub{};
  int got;
  while ((got = DecodeFrame(s.SubtitleDecoder, nullptr, &sub, *this)) >= 0)
    if (got > 0) avsubtitle_free(&sub);
  return got;
}

void TFFBasePlayer::VideoRefresh(TPlaySession &s, double &) {
  // A live input's pace decides how fast the external clock runs.
  PaceExternalClock(s);
  UpdatePosition();
  s.ForceRefresh = 0;
}

int TFFBasePlayer::StartVideoDecoder(TPlaySession &s) {
  return DecoderStart(this, s.VideoDecoder, VideoDecoderThread, "video_decoder", &s);
}

int TFFBasePlayer::StartSubtitleDecoder(TPlaySession &s) {
  return DecoderStart(this, s.SubtitleDecoder, SubtitleDecoderThread, "subtitle_decoder", &s);
}

void TFFBasePlayer::PostPlayStarted() {
  std::lock_guard guard(startStateLock_);
  // Told once per start: a second report would undo the paused start told after the first.
  if (playPosted_) return;
  PostState(psPlay);
  playPosted_ = true;
  TPlaySession *s = Session;
  // Without pictures nothing else would report the paused start.
  if (pauseOwed_ || (s && s->StartPaused && s->VideoStream < 0)) PostState(psPause);
  pauseOwed_ = false;
}

void TFFBasePlayer::PostStartPaused() {
  std::lock_guard guard(startStateLock_);
  if (playPosted_)
    PostState(psPause);
  else
    pauseOwed_ = true;
}

void TFFBasePlayer::HandleCustomEvent(TPlaySession &, const SDL_Event &) {}

void TFFBasePlayer::DoFileOpen() {
  TPlaySession *s = Session;
  TFileOpenEvent handler = OnFileOpen.Get();
  if (!s || !handler) return;
  int64_t duration = s->IsImageSequence ? 0 : s->MediaDuration.load();
  int width = -1, height = -1;
  if (AVStream *video = s->VideoSt; video && video->codecpar->width > 0) {
    width = video->codecpar->width;
    height = video->codecpar->height;
  }
  int screenWidth = ScreenWidth, screenHeight = ScreenHeight;
  handler(this, duration, width, height, screenWidth, screenHeight);
  ScreenWidth = screenWidth;
  ScreenHeight = screenHeight;
}

bool TFFBasePlayer::SetShowMode(int mode) {
  if (!ShowModeSetting.Set(mode)) return false;
  std::lock_guard guard(sessionLock_);
  TPlaySession *s = Session;
  if (!s) return true;
  if (mode == 0) mode = s->VideoStream >= 0 ? 1 : 2;
  if (mode == s->ShowMode) return true;
  s->ShowMode = mode;
  s->ForceRefresh = 1;
  return true;
}

bool TFFBasePlayer::GetCurrentPicture(TBitmap *&, int64_t &) { return false; }

void TFFBasePlayer::SetScreenHandle(uintptr_t handle) { ScreenHandle = handle; }

void TFFBasePlayer::CloseVideoOutput() {}

} // namespace ziv
