// The picture schedule: one step of the play thread decides from the clocks whether the next
// picture is due, drops pictures that came too late, lets subtitles expire and redraws.
#include <algorithm>
#include <cmath>

#include "player/video/VideoRefresh.h"

#include "player/engine/FFBasePlay.h"
#include "player/engine/SpeedChange.h"
#include "player/video/VideoOutput.h"

namespace ziv {

double PictureDuration(const TPlaySession &s, const TFrameSlot &a, const TFrameSlot &b) {
  if (a.Serial != b.Serial) return 0.0;
  double duration = b.Pts - a.Pts;
  if (std::isnan(duration) || duration <= 0 || duration > s.MaxFrameDuration) return a.Duration;
  return duration;
}

namespace {

void SetVideoClock(TPlaySession &s, double pts, int serial) {
  TSDLMutexGuard guard(s.PictureFrames.Mutex.get());
  SetClock(s.VideoSyncClock, pts, serial);
  SyncClockToSlave(s.ExternalSyncClock, s.VideoSyncClock);
}

bool LateDropsAllowed(TPlaySession &s, int frameDrop) {
  return frameDrop > 0 || (frameDrop != 0 && GetMasterSyncType(s) != syncVideo);
}

} // namespace

double TargetDelay(TPlaySession &s, double delay) {
  if (GetMasterSyncType(s) == syncVideo) return delay;
  // The video clock follows another clock: lengthen or shorten the wait to catch up.
  double diff = GetClock(s.VideoSyncClock) - GetMasterClock(s);
  double threshold = std::max(SyncThresholdMin, std::min(SyncThresholdMax, delay));
  if (std::isnan(diff) || std::fabs(diff) >= s.MaxFrameDuration) return delay;
  if (diff <= -threshold) return std::max(0.0, delay + diff);
  if (diff >= threshold && delay > FrameDuplicationThreshold) return delay + diff;
  if (diff >= threshold) {
    double speed = s.ExternalSyncClock.Speed;
    if (GetMasterSyncType(s) == syncExternal && speed != 1.0) return delay / speed;
    return 2 * delay;
  }
  return delay;
}

bool LiveSuperseded(const TPlaySession &s, const TFrameSlot &next) {
  double wait = next.Pts - ArrivalNow(s);
  if (std::isnan(wait) || wait > 0) return false;
  // A network input's timeline has already taken in any jump of its timestamps.
  return s.LiveNetwork || -wait <= s.MaxFrameDuration;
}

double LiveWait(const TPlaySession &s, double pts, double wallNow) {
  double wait = pts - wallNow;
  if (std::isnan(wait) || wait <= 0 || wait > s.MaxFrameDuration) return 0.0;
  return wait;
}

void TVideoOutput::ExpireSubtitles(TPlaySession &s) {
  if (!s.SubtitleSt) return;
  while (FrameQueueRemaining(s.SubtitleFrames) > 0) {
    TFrameSlot *sp = FrameQueuePeek(s.SubtitleFrames);
    TFrameSlot *sp2 = FrameQueueRemaining(s.SubtitleFrames) > 1 ? FrameQueuePeekNext(s.SubtitleFrames)
                                                                : nullptr;
    double clock = s.VideoSyncClock.Pts;
    if (sp->Serial == s.SubtitlePackets.Serial &&
        clock <= sp->Pts + sp->Sub.end_display_time / 1000.0 &&
        (!sp2 || clock <= sp2->Pts + sp2->Sub.start_display_time / 1000.0))
      break;
    if (sp->Uploaded) Sink().SubtitleExpired(s, *sp);
    FrameQueueNext(s.SubtitleFrames);
  }
}

void TVideoOutput::VideoRefresh(TPlaySession &s, double &remainingTime) {
  FollowPlaybackSpeed(player_, s);
  TVideoSink &sink = Sink();
  if (!sink.PrepareRefresh(s, ClockNow())) return;
  PaceExternalClock(s);

  bool displayDisabled = player_.DisableDisplay;
  // After each display step: a surface that could not be made has closed the session.
  auto display = [&] {
    DisplayStep(s);
    return player_.Session == &s;
  };

  double period = Settings.VisualisationPeriod;
  if (!displayDisabled && s.ShowMode != ShowModeVideo && s.AudioSt) {
    double time = ClockNow();
    if (s.ForceRefresh || s.LastVisTime + period < time) {
      if (!display()) return;
      s.LastVisTime = time;
    }
    remainingTime = std::min(remainingTime, s.LastVisTime + period - time);
  }

  bool displayed = false;
  // A picture became the shown one in this step.
  bool advanced = false;
  if (s.VideoSt) {
    TFrameQueue &pictures = s.PictureFrames;
    for (;;) { // retry point
      if (FrameQueueRemaining(pictures) == 0) {
        // Nothing new: a forced refresh still redraws what is there.
        if (s.ForceRefresh && !displayDisabled && s.ShowMode == ShowModeVideo) {
          if (!display()) return;
          displayed = true;
        }
        break;
      }
      TFrameSlot *last = FrameQueuePeekLast(pictures);
      TFrameSlot *vp = FrameQueuePeek(pictures);
      // Seeking while paused, only the new position's picture may show. The awaited serial is
      // read first: once a seek has arrived, its paused mark is no longer 1.
      int awaited = s.SeekAwaitedSerial;
      if ((s.SeekWhilePaused == 1 && vp->Serial != awaited) || vp->Serial != s.VideoPackets.Serial) {
        FrameQueueNext(pictures);
        continue;
      }
      if (last->Serial != vp->Serial) s.ScheduleTime = ClockNow();
      if (s.Paused && !s.StartPaused && !s.SeekWhilePaused) {
        SetVideoClock(s, vp->Pts, vp->Serial);
        break;
      }

      double time = ClockNow();
      if (TimedByArrival(s)) {
        // A live picture is due at its capture time (a network input's: when it arrives).
        // A schedule of durations from the first picture on would keep whatever lag that
        // first one had, up to the sync threshold.
        double wait = LiveWait(s, vp->Pts, ArrivalNow(s));
        if (wait > 0) {
          remainingTime = std::min(remainingTime, wait);
          break;
        }
        s.ScheduleTime = time;
      } else {
        double delay = TargetDelay(s, PictureDuration(s, *last, *vp));
        if (time < s.ScheduleTime + delay) {
          remainingTime = std::min(remainingTime, s.ScheduleTime + delay - time);
          break;
        }
        s.ScheduleTime = s.ScheduleTime + delay;
        if (delay > 0 && time - s.ScheduleTime > SyncThresholdMax) s.ScheduleTime = time;
      }
      if (!std::isnan(vp->Pts)) SetVideoClock(s, vp->Pts, vp->Serial);

      if (FrameQueueRemaining(pictures) > 1 && !s.Step) {
        TFrameSlot *next = FrameQueuePeekNext(pictures);
        double duration = PictureDuration(s, *vp, *next);
        // A live picture is stale once the next one is due as well: after a stall the newest
        // is shown, not a backlog that keeps the stall's lag for as long as it takes to drain.
        bool late = LateDropsAllowed(s, player_.FrameDrop) &&
                    (TimedByArrival(s) ? LiveSuperseded(s, *next)
                                       : time > s.ScheduleTime + duration);
        // The flag as it is now: the first picture of a precise seek (held back until the one
        // after it came) and that next one may both be queued during this step, and the first
        // is no stale picture.
        if (s.SeekFlushed || late) {
          s.FrameDropsLate += 1;
          // The figures count pictures that came too late, not those a seek made stale.
          if (late) Stats.DroppedLate();
          FrameQueueNext(pictures);
          continue;
        }
      }

      ExpireSubtitles(s);
      FrameQueueNext(pictures);
      advanced = true;
      s.ForceRefresh = 1;
      // A frame step ends paused on its picture. Once playback goes on after it, the first
      // picture shown ends the stepping instead: playing on does not stop again.
      if (s.Step && !s.Paused) {
        if (!s.StepPending.exchange(0))
          s.Step = 0;
        else if (Hooks.TogglePause)
          Hooks.TogglePause(s);
      }
      break;
    }

    // Display point.
    if (pictures.HeadShown) {
      // A paused seek still waiting for its picture keeps waiting: stale pictures went, the
      // new one is yet to come. One whose picture came ends once that picture is shown, not
      // in a step that only waited for its time: paused again before it, the picture would
      // stay unshown until the next seek, and that seek show it in its own place.
      if (s.SeekWhilePaused == 2 ? advanced : s.SeekWhilePaused != 1) s.SeekWhilePaused = 0;
      s.StartPaused = 0;
    }
    if (!displayed && !displayDisabled && s.ForceRefresh && s.ShowMode == ShowModeVideo &&
        pictures.HeadShown && !display())
      return;
  }
  player_.UpdatePosition();
  // A host size still settling keeps the refresh going, paused or not, until it is taken.
  s.ForceRefresh = sink.ResizePending() ? 1 : 0;
}

} // namespace ziv
