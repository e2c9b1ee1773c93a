/*
 * Turns each window input into an action through ActionOf, carries it out on the player and
 * reports the outcome through Tell, over the picture and in the log. Handle is the entry point,
 * and the private methods do the work that needs limits or a choice. Relative, pointer and chapter
 * seeks all record their goal in lastTarget_, so that a relative seek made while another is under
 * way builds on that goal. Quitting only raises a flag, which the owner reads through QuitAsked.
 */
#include "Controls.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Messages.h"
#include "log/FFLog.h"

namespace ziv {

namespace {

constexpr int64_t Second = 1000000;
constexpr int64_t ShortSeek = 10 * Second, LongSeek = 60 * Second, WheelStep = 10 * Second;
// A previous-chapter key this soon after a chapter's start goes to the chapter before it.
constexpr int64_t ChapterRestartWindow = 2 * Second;
constexpr int VolumeStepPercent = 5;
constexpr double SpeedStep = 0.25;

// Both conversions round to the nearest whole number; truncating each time could let repeated
// volume steps drift downwards.
int VolumePercent(int volume) { return int(std::lround(volume * 100.0 / MaxAudioVolume)); }
int VolumeOfPercent(int percent) { return int(std::lround(percent * MaxAudioVolume / 100.0)); }

} // namespace

void TPlayerControls::Tell(const std::string &text) {
  player_.ShowMessage(text);
  GetLogger()->Log(&player_, llInfo, text);
}

// Limits the target to 0 and, if the length is known, to the length, so the remembered goal and
// the text shown match what is asked of the player.
void TPlayerControls::Seek(int64_t target, int flags) {
  // One read of the atomic, so that the limit and the text use the same length.
  int64_t duration = duration_;
  target = std::max<int64_t>(target, 0);
  if (duration > 0) target = std::min(target, duration);
  lastTarget_ = target;
  player_.SeekTo(flags, false, target);
  Tell(PositionText(target, duration));
}

void TPlayerControls::SeekBy(int64_t delta, int flags) {
  // During a seek the position may still be the old one. Two quick 10 s steps from 100 s thus
  // reach 120 s, not 110 s.
  int64_t from = player_.SeekInProgress && lastTarget_ >= 0 ? lastTarget_ : player_.Position.load();
  Seek(std::max<int64_t>(from, 0) + delta, flags);
}

void TPlayerControls::Chapter(int step) {
  std::vector<TChapterEntry> chapters = player_.Chapters();
  if (chapters.empty()) return Tell(NoChapterText);
  int64_t position = std::max<int64_t>(player_.Position, 0);
  // The chapter playing: the last one begun.
  int current = -1;
  // Relies on chapters sorted by start. Before the first one, current stays -1, so a step of 1
  // picks chapter 0 and a step of -1 finds none.
  for (size_t i = 0; i < chapters.size(); ++i)
    if (chapters[i].Start <= position) current = int(i);
  int wanted = current + step;
  // With a chapter starting at 60 s, going back at 65 s returns to 60 s, while at 61 s it picks
  // the chapter before.
  if (step < 0 && current >= 0 && position - chapters[current].Start > ChapterRestartWindow)
    wanted = current;
  if (wanted < 0 || wanted >= int(chapters.size())) return Tell(NoChapterText);
  const TChapterEntry &chapter = chapters[size_t(wanted)];
  // This path bypasses Seek, so the goal must be stored here for a relative seek that follows at
  // once.
  lastTarget_ = chapter.Start;
  player_.SeekTo(0, false, chapter.Start);
  Tell(ChapterText(size_t(wanted) + 1, chapters.size(), chapter.Title));
}

void TPlayerControls::Volume(int stepPercent) {
  int percent = std::clamp(VolumePercent(player_.AudioVolume) + stepPercent, 0, 100);
  player_.AudioVolume = VolumeOfPercent(percent);
  Tell(VolumeText(percent));
}

void TPlayerControls::Speed(double step) {
  double speed = std::clamp(player_.PlaybackSpeed + step, MinPlaybackSpeed, MaxPlaybackSpeed);
  player_.PlaybackSpeed = speed;
  Tell(SpeedText(player_.PlaybackSpeed));
}

void TPlayerControls::CycleTrack(AVMediaType kind) {
  std::vector<TStreamEntry> ofKind;
  for (const TStreamEntry &e : player_.Streams())
    if (e.Kind == kind) ofKind.push_back(e);
  // Subtitles can be switched off, as in mpv: after the last comes none.
  bool noneToo = kind == AVMEDIA_TYPE_SUBTITLE;
  // Counts the choices, not the tracks: one subtitle track can still be toggled with none, but a
  // single audio track has no alternative.
  if (ofKind.size() + (noneToo ? 1 : 0) < 2) return Tell(NoOtherTrackText(kind));
  int current = player_.CurrentStream(kind);
  auto at = std::find_if(ofKind.begin(), ofKind.end(),
                         [&](const TStreamEntry &e) { return e.Index == current; });
  // Subtitle indexes 3 and 4 cycle 3, 4, -1, 3; audio indexes 1 and 2 cycle 1, 2, 1. A current
  // index outside the list leads to the first track.
  int next;
  if (at == ofKind.end())
    next = ofKind.front().Index;
  else if (at + 1 != ofKind.end())
    next = (at + 1)->Index;
  else
    next = noneToo ? -1 : ofKind.front().Index;
  if (!player_.SelectStream(kind, next)) return Tell(player_.LastErrorMessage());
  Tell(TrackText(kind, ofKind, next));
}

void TPlayerControls::Handle(const TWindowInput &input) {
  switch (ActionOf(input)) {
  case TAction::None:
    break;
  case TAction::Pause:
    player_.TogglePause();
    Tell(player_.Paused() ? PausedText : PlayingText);
    break;
  case TAction::SeekBack:
    SeekBy(-ShortSeek, 0);
    break;
  case TAction::SeekForward:
    SeekBy(ShortSeek, 0);
    break;
  case TAction::SeekBackFar:
    SeekBy(-LongSeek, 0);
    break;
  case TAction::SeekForwardFar:
    SeekBy(LongSeek, 0);
    break;
  case TAction::PreviousChapter:
    Chapter(-1);
    break;
  case TAction::NextChapter:
    Chapter(1);
    break;
  case TAction::Fullscreen: {
    bool full = !player_.Fullscreen();
    if (!player_.SetFullscreen(full)) Tell(NoFullscreenText);
    else Tell(full ? FullscreenText : WindowedText);
    break;
  }
  case TAction::Mute:
    player_.Mute = !player_.Mute;
    Tell(player_.Mute ? MutedText : UnmutedText);
    break;
  case TAction::VolumeDown:
    Volume(-VolumeStepPercent);
    break;
  case TAction::VolumeUp:
    Volume(VolumeStepPercent);
    break;
  case TAction::SpeedDown:
    Speed(-SpeedStep);
    break;
  case TAction::SpeedUp:
    Speed(SpeedStep);
    break;
  case TAction::FrameStep:
    player_.StepFrame();
    Tell(FrameStepText);
    break;
  case TAction::CycleAudio:
    CycleTrack(AVMEDIA_TYPE_AUDIO);
    break;
  case TAction::CycleVideo:
    CycleTrack(AVMEDIA_TYPE_VIDEO);
    break;
  case TAction::CycleSubtitles:
    CycleTrack(AVMEDIA_TYPE_SUBTITLE);
    break;
  case TAction::Figures:
    Tell(FiguresText(player_.Video.Stats.Snapshot(), player_.Position, duration_));
    break;
  case TAction::Quit:
    quit_ = true;
    break;
  case TAction::SeekToPointer:
    // Without a width there is nothing to divide by, and without a length no target. X 480 in a
    // width of 1920 seeks to a quarter of the length; the clamp covers a pointer outside the
    // window.
    if (input.Width > 0 && duration_ > 0)
      Seek(int64_t(double(duration_) * std::clamp(double(input.X) / input.Width, 0.0, 1.0)),
           SeekKeyPicture);
    break;
  case TAction::WheelSeek:
    SeekBy(input.Wheel * WheelStep, SeekKeyPicture);
    break;
  }
}

} // namespace ziv
