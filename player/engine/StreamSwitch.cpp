// Stream changes carried out by the demux thread, and the stream list it keeps.
#include "player/engine/StreamSwitch.h"

#include <cmath>

#include "binding/MyUtils.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/StreamComponents.h"

namespace ziv {

namespace {

// The show modes an open picks between (pictures, or the waves of the sound without them).
constexpr int ShowPictures = 1;
constexpr int ShowWaves = 2;

std::string Tag(AVDictionary *metadata, const char *key) {
  const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
  return entry && entry->value ? entry->value : "";
}

std::atomic<int> &PlayedStream(TPlaySession &s, AVMediaType kind) {
  return kind == AVMEDIA_TYPE_AUDIO ? s.AudioStream : kind == AVMEDIA_TYPE_VIDEO ? s.VideoStream : s.SubtitleStream;
}

TPacketQueue &PacketsOf(TPlaySession &s, AVMediaType kind) {
  return kind == AVMEDIA_TYPE_AUDIO ? s.AudioPackets : kind == AVMEDIA_TYPE_VIDEO ? s.VideoPackets : s.SubtitlePackets;
}

// PlayLock for the length of the changes: the refresh never sees a stream half closed or half
// opened. Given up when the session closes, since its closer may hold the lock while it waits
// for this thread to end.
class TChangeLock {
public:
  TChangeLock(TFFBasePlayer &player, TPlaySession &s) : player_(player) {
    constexpr int StepMs = 10;
    int result;
    while ((result = player.AcquirePlayLock(StepMs)) == PlayLockTimeout && !s.AbortRequest) {
    }
    held_ = result == PlayLockAcquired;
    if (held_ && s.AbortRequest) {
      player.ReleasePlayLock();
      held_ = false;
    }
  }
  ~TChangeLock() {
    if (held_) player_.ReleasePlayLock();
  }
  TChangeLock(const TChangeLock &) = delete;
  TChangeLock &operator=(const TChangeLock &) = delete;
  bool Held() const { return held_; }

private:
  TFFBasePlayer &player_;
  bool held_ = false;
};

// Where playback stands, in the input's time (seconds): what the master clock says, else the
// last position.
double PlayingAt(TFFBasePlayer &player, TPlaySession &s) {
  // A seek carried out whose pictures are still to come: playback stands at its target.
  if (player.SeekInProgress) return double(s.SeekPos.load()) / 1000000.0;
  double at = GetMasterClock(s);
  if (std::isnan(at) && player.Position >= 0) at = double(player.Position + s.StartTime) / 1000000.0;
  // Nothing played yet (a change from OnFileOpen): playback stands where it starts, though the
  // demux thread may have read far past it, a small file to its end.
  if (std::isnan(at)) {
    int64_t start = player.StartPosition;
    at = double((start != AV_NOPTS_VALUE ? start : 0) + s.StartTime) / 1000000.0;
  }
  return at;
}

// A stream opened after the input has ended still gets its end, or it would never finish.
void EndIfEnded(TPlaySession &s, AVMediaType kind, int index) {
  if (!s.Eof) return;
  TAVPacketPtr packet(av_packet_alloc());
  if (packet) PacketQueuePutNullPacket(PacketsOf(s, kind), packet.get(), index);
}

// One change under PlayLock. True when a stream was opened, whose packets must come from where
// playback stands (they were discarded up to the read position, which is ahead of it).
bool Carry(TFFBasePlayer &player, TPlaySession &s, TStreamChange &change) {
  std::atomic<int> &played = PlayedStream(s, change.Kind);
  if (change.Kind == AVMEDIA_TYPE_SUBTITLE) s.ExternalSubtitleChoice = change.External;
  int current = played;
  change.Ok = true;
  if (change.Index == current) return false;
  if (current >= 0) StreamComponentClose(s, current);
  bool opened = false;
  if (change.Index >= 0) {
    int ret = StreamComponentOpen(player, s, change.Index);
    if (ret < 0 || played != change.Index) {
      if (played == change.Index) StreamComponentClose(s, change.Index);
      change.Ok = false;
      change.Failure = StrPrintf(StreamOpenFailedText, MediaKindName(change.Kind), change.Index);
      // What played before plays on.
      if (current >= 0) StreamComponentOpen(player, s, current);
    }
    opened = played >= 0;
    if (opened) EndIfEnded(s, change.Kind, played);
  }
  // The master clock is chosen again from the streams now played.
  s.MasterSyncTypeValid = 0;
  if (change.Kind == AVMEDIA_TYPE_VIDEO && player.ShowModeSetting == 0)
    s.ShowMode = s.VideoStream >= 0 ? ShowPictures : ShowWaves;
  s.ForceRefresh = 1;
  return opened;
}

} // namespace

bool ChoosableKind(AVMediaType kind) {
  return kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_SUBTITLE;
}

const char *MediaKindName(AVMediaType kind) {
  const char *name = av_get_media_type_string(kind);
  return name ? name : "unknown";
}

void NoteStreams(TPlaySession &s) {
  AVFormatContext *ic = s.FormatContext.get();
  if (!ic) return;
  std::vector<TStreamEntry> streams;
  int numbers[AVMEDIA_TYPE_NB] = {};
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    AVMediaType kind = st->codecpar->codec_type;
    // A cover picture is no track to choose.
    if (!ChoosableKind(kind) || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    TStreamEntry entry;
    entry.Index = int(i);
    entry.Kind = kind;
    entry.Number = ++numbers[kind];
    const char *codec = avcodec_get_name(st->codecpar->codec_id);
    entry.Codec = codec ? codec : "";
    entry.Language = Tag(st->metadata, "language");
    entry.Title = Tag(st->metadata, "title");
    entry.Default = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    streams.push_back(std::move(entry));
  }
  std::vector<TChapterEntry> chapters;
  int64_t start = s.StartTime;
  for (unsigned i = 0; i < ic->nb_chapters; ++i) {
    const AVChapter *chapter = ic->chapters[i];
    TChapterEntry entry;
    entry.Start = av_rescale_q(chapter->start, chapter->time_base, AV_TIME_BASE_Q) - start;
    entry.End = av_rescale_q(chapter->end, chapter->time_base, AV_TIME_BASE_Q) - start;
    entry.Title = Tag(chapter->metadata, "title");
    chapters.push_back(std::move(entry));
  }
  std::lock_guard guard(s.StreamChoiceLock);
  s.InputStreams = std::move(streams);
  s.InputChapters = std::move(chapters);
  s.NotedStreams = ic->nb_streams;
  s.NotedChapters = ic->nb_chapters;
}

void CarryOutStreamChanges(TFFBasePlayer &player, TPlaySession &s) {
  AVFormatContext *ic = s.FormatContext.get();
  if (ic && (ic->nb_streams != s.NotedStreams || ic->nb_chapters != s.NotedChapters)) NoteStreams(s);
  if (!s.StreamChangesPending) return;
  std::deque<std::shared_ptr<TStreamChange>> changes;
  {
    std::lock_guard guard(s.StreamChoiceLock);
    changes.swap(s.StreamChanges);
    s.StreamChangesPending = 0;
  }
  // Read before a closed stream takes its clock along.
  double at = PlayingAt(player, s);
  bool reseek = false;
  {
    TChangeLock lock(player, s);
    for (const std::shared_ptr<TStreamChange> &change : changes) {
      if (lock.Held()) {
        reseek = Carry(player, s, *change) || reseek;
      } else {
        change->Ok = false;
        change->Failure = StrPrintf(PlaybackClosedText, MediaKindName(change->Kind), change->Index);
      }
    }
  }
  // A seek the host asked for reads from its own target anyway; a live input has no past to
  // go back to, its new stream plays from what comes next. Asked for before the host hears
  // that the change is done: a seek it asks for then is the newer one and wins.
  if (reseek && !s.SeekRequest && !std::isnan(at) && InputCanGoBack(ic) && !s.Realtime &&
      !s.LiveNetwork && !s.IsCaptureDevice)
    player.StreamSeek(&s, 0, false, 0, std::llround(at * 1000000.0));
  for (const std::shared_ptr<TStreamChange> &change : changes) change->Done = true;
}

} // namespace ziv
