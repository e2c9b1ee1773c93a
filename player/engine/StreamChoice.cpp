// The streams and chapters of the playing input, and the choice among its streams.
#include <algorithm>

#include "binding/MyUtils.h"
#include "player/engine/FFBasePlay.h"
#include "player/engine/StreamSwitch.h"

namespace ziv {

namespace {

// Passed to ServeCallsFor on each pass of SelectStream's wait, between two checks that the session
// is still there.
constexpr int ChangeWaitStepMs = 10;

// A chosen track of a subtitle file hides the input's own subtitle stream: ExternalSubtitleChoice
// 5 gives 5, whatever SubtitleStream holds. -1 means that nothing of the kind plays.
int PlayedIndex(const TPlaySession &s, AVMediaType kind) {
  switch (kind) {
  case AVMEDIA_TYPE_AUDIO: return s.AudioStream;
  case AVMEDIA_TYPE_VIDEO: return s.VideoStream;
  case AVMEDIA_TYPE_SUBTITLE: return s.ExternalSubtitleChoice >= 0 ? s.ExternalSubtitleChoice : s.SubtitleStream;
  default: return -1;
  }
}

} // namespace

// Returns a copy with Playing filled in, since NoteStreams leaves that field unset. sessionLock_
// is taken before StreamChoiceLock here and in the methods below; taking them the other way round
// elsewhere could deadlock.
std::vector<TStreamEntry> TFFBasePlayer::Streams() {
  std::lock_guard guard(sessionLock_);
  TPlaySession *s = Session;
  if (!s || sessionClosing_) return {};
  std::vector<TStreamEntry> list;
  {
    std::lock_guard choice(s->StreamChoiceLock);
    list = s->InputStreams;
  }
  int subtitles = 0;
  for (TStreamEntry &entry : list) {
    entry.Playing = entry.Index == PlayedIndex(*s, entry.Kind);
    // NoteStreams numbers each kind upwards in list order, so the last subtitle entry leaves the
    // count of them. With two in the input, the file's tracks become 3 and 4.
    if (entry.Kind == AVMEDIA_TYPE_SUBTITLE) subtitles = entry.Number;
  }
  // A subtitle file's tracks count on from the input's own.
  for (TStreamEntry entry : s->ExternalSubtitles) {
    entry.Kind = AVMEDIA_TYPE_SUBTITLE;
    entry.External = true;
    entry.Number = ++subtitles;
    entry.Playing = entry.Index == s->ExternalSubtitleChoice;
    list.push_back(std::move(entry));
  }
  return list;
}

int TFFBasePlayer::CurrentStream(AVMediaType kind) {
  std::lock_guard guard(sessionLock_);
  TPlaySession *s = Session;
  if (!s || sessionClosing_) return -1;
  return PlayedIndex(*s, kind);
}

bool TFFBasePlayer::SelectStream(AVMediaType kind, int index) {
  // Shared with the queue, so the demux thread can still write its result after this call has
  // given up waiting.
  auto change = std::make_shared<TStreamChange>();
  change->Kind = kind;
  TPlaySession *session;
  {
    std::lock_guard guard(sessionLock_);
    session = Session;
    if (!session || sessionClosing_) {
      ReportError(NothingPlaysText, true);
      return false;
    }
    TPlaySession &s = *session;
    if (!ChoosableKind(kind)) {
      ReportError(StrPrintf(KindNotChosenText, MediaKindName(kind)), true);
      return false;
    }
    // Index -1 switches the kind off. It needs no lookup and passes the disabled checks too.
    bool known = index == -1, external = false;
    if (!known) {
      std::lock_guard choice(s.StreamChoiceLock);
      known = std::any_of(s.InputStreams.begin(), s.InputStreams.end(),
                          [&](const TStreamEntry &e) { return e.Index == index && e.Kind == kind; });
    }
    if (!known && kind == AVMEDIA_TYPE_SUBTITLE)
      known = external = std::any_of(s.ExternalSubtitles.begin(), s.ExternalSubtitles.end(),
                                     [&](const TStreamEntry &e) { return e.Index == index; });
    if (!known) {
      ReportError(StrPrintf(NoStreamWithIndexText, MediaKindName(kind), index), true);
      return false;
    }
    // What the settings leave out at an open stays out when chosen by hand.
    const char *disabled = nullptr;
    if (index >= 0 && kind == AVMEDIA_TYPE_AUDIO && DisableAudio) disabled = AudioDisabledReason;
    // Subtitles fall under this test as well, having no pictures to appear on.
    if (index >= 0 && kind != AVMEDIA_TYPE_AUDIO && VideoLeftOut()) disabled = VideoDisabledReason;
    if (disabled) {
      ReportError(StrPrintf(KindDisabledText, MediaKindName(kind), disabled), true);
      return false;
    }
    // Track 4 of a subtitle file becomes Index -1 and External 4, so Carry closes the input's
    // subtitle stream. Stream 2 of the input becomes Index 2 and External -1, which drops the
    // file's track.
    change->Index = external ? -1 : index;
    change->External = external ? index : -1;
    {
      std::lock_guard choice(s.StreamChoiceLock);
      // The list and its flag change under one lock, as in CarryOutStreamChanges, so a request
      // made during the swap is not lost.
      s.StreamChanges.push_back(change);
      s.StreamChangesPending = 1;
    }
    SDL_CondSignal(s.ReadWakeup.get());
  }
  // The threads of the playback cannot wait for the demux thread (it may wait for them):
  // there the change follows after the return.
  if (OnOwnWorkerThread()) return true;
  // sessionLock_ is taken anew for each check and not held while waiting, or the session could not
  // be closed meanwhile.
  while (!change->Done && !AppTerminating) {
    {
      std::lock_guard guard(sessionLock_);
      // A demux thread that ended (an I/O error stopped it) takes no more changes.
      if (Session != session || sessionClosing_ || session->ReadThreadEnded) break;
    }
    ServeMainThread();
    ServeCallsFor(ChangeWaitStepMs);
  }
  // Done is read again because the change may have finished just before the loop broke off. Ok and
  // Failure are valid only once it is set.
  if (!change->Done) {
    ReportError(StrPrintf(PlaybackClosedText, MediaKindName(kind), index), true);
    return false;
  }
  if (!change->Ok) {
    ReportError(change->Failure, true);
    return false;
  }
  return true;
}

std::vector<TChapterEntry> TFFBasePlayer::Chapters() {
  std::lock_guard guard(sessionLock_);
  TPlaySession *s = Session;
  if (!s || sessionClosing_) return {};
  std::lock_guard choice(s->StreamChoiceLock);
  return s->InputChapters;
}

} // namespace ziv
