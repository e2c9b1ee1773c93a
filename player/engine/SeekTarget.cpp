// The seek step of the demux thread: to the key picture before the target, then the queues
// flushed for the decoders to cut at it; the position told until the output has got there; the
// rounds of a loop.
#include "player/engine/SeekTarget.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <thread>

#include "binding/MyUtils.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/FFBasePlay.h"
#include "player/engine/SeekProgress.h"

namespace ziv {

namespace {

// How far before the target the first look for a key picture goes back; each look that finds
// none goes back twice as far, down to the start of the input.
constexpr int64_t FirstStepBack = 1000000;
// Packets held while looking: past this the search ends where it stands (the decoder starts
// at the first key picture it gets), as the read-ahead bound of the queues would.
constexpr int64_t MostHeldBytes = 15 * 1024 * 1024;
constexpr int WaitStepMs = 10;

constexpr AVRational Microseconds{1, AV_TIME_BASE};

enum TLook {
  lkFound,   // a key picture at or before the target: play from it
  lkNone,    // none between where the seek landed and the target: look further back
  lkStopped, // a stop, a read error or too much held: play from here
};

int64_t PacketTime(AVRational tb, int64_t first, int64_t second) {
  int64_t ts = first != AV_NOPTS_VALUE ? first : second;
  return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, tb, Microseconds);
}

// Lands at or before `at`. An input that finds nothing there (a target before its first key
// picture) is sought as any seek is, and one that only seeks one way in the other.
int SeekAtOrBefore(TFFBasePlayer &player, AVFormatContext *ic, int64_t at, int flags) {
  player.IoStartTime = av_gettime_relative();
  int ret = avformat_seek_file(ic, -1, INT64_MIN, at, at, flags);
  if (ret < 0) {
    player.IoStartTime = av_gettime_relative();
    ret = avformat_seek_file(ic, -1, INT64_MIN, at, INT64_MAX, flags);
  }
  if (ret < 0) {
    player.IoStartTime = av_gettime_relative();
    ret = avformat_seek_file(ic, -1, INT64_MIN, at, INT64_MAX, flags ^ AVSEEK_FLAG_BACKWARD);
  }
  player.IoStartTime = IoNotTimed;
  return ret;
}

// A later key picture at `keyTime` was found: what was held before it is of no use, but for
// subtitles that may still be on screen and sound that reaches into it.
void DropBefore(std::vector<TAVPacketPtr> &read, AVFormatContext *ic, int videoIndex, int64_t keyTime) {
  std::erase_if(read, [&](const TAVPacketPtr &p) {
    if (p->stream_index == videoIndex) return true;
    AVStream *st = ic->streams[p->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE || keyTime == AV_NOPTS_VALUE) return false;
    int64_t start = PacketTime(st->time_base, p->pts, p->dts);
    if (start == AV_NOPTS_VALUE) return false;
    return start + av_rescale_q(p->duration, st->time_base, Microseconds) < keyTime;
  });
}

// Reads from where the seek landed up to the first picture past the target. A seek straight
// to the target lands on the key picture before it when the input has an index (it needs no
// more reading then); a look from further back keeps the newest key picture it passes.
TLook LookForKeyPicture(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, int videoIndex,
                        int64_t target, bool straight, std::vector<TAVPacketPtr> &read) {
  AVRational tb = ic->streams[videoIndex]->time_base;
  bool found = false;
  int64_t held = 0;
  // A seek asked for meanwhile (a host scrubbing) is carried out next: this one need not land.
  uint64_t request = s.SeekRequestNumber;
  for (;;) {
    if (s.AbortRequest || s.SeekRequestNumber != request) return lkStopped;
    TAVPacketPtr pkt(av_packet_alloc());
    if (!pkt) return lkStopped;
    int ret = TimedReadFrame(player, s, ic, pkt.get());
    if (ret == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(WaitStepMs));
      continue;
    }
    if (ret < 0) {
      // The input ended before the target: its last key picture is further back.
      if (found) return lkFound;
      return ret == AVERROR_EOF ? lkNone : lkStopped;
    }
    held += pkt->size;
    if (pkt->stream_index != videoIndex) {
      read.push_back(std::move(pkt));
    } else {
      bool key = pkt->flags & AV_PKT_FLAG_KEY;
      int64_t shown = PacketTime(tb, pkt->pts, pkt->dts);
      int64_t decoded = PacketTime(tb, pkt->dts, pkt->pts);
      if (key && (shown == AV_NOPTS_VALUE || shown <= target)) {
        DropBefore(read, ic, videoIndex, shown);
        found = true;
        read.push_back(std::move(pkt));
        if (straight) return lkFound;
      } else if (key || (decoded != AV_NOPTS_VALUE && decoded > target)) {
        // The first picture past the target: it and all after it are shown whole.
        read.push_back(std::move(pkt));
        return found ? lkFound : lkNone;
      } else if (found) {
        read.push_back(std::move(pkt));
      }
      // Pictures before the first key picture cannot be decoded: they are left out.
    }
    if (held > MostHeldBytes) return lkStopped;
  }
}

// Seeks to the key picture at or before `target`. The packets read while looking for it that
// are to be played are left in `read`, in file order: from that key picture on, with the sound
// and subtitles around it. 0 or the library's code.
int SeekBeforeTarget(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, int64_t target,
                     int flags, std::vector<TAVPacketPtr> &read) {
  int videoIndex = s.VideoStream;
  AVStream *video = s.VideoSt;
  // Sound has no key pictures to look for; an attached picture is not read from the input.
  bool look = videoIndex >= 0 && video && !(video->disposition & AV_DISPOSITION_ATTACHED_PIC);
  int64_t floor = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  int64_t at = target, back = FirstStepBack;
  for (;;) {
    read.clear();
    int ret = SeekAtOrBefore(player, ic, at, flags);
    if (ret < 0) {
      // Further back did not work: from where the target itself lands, as a seek always did.
      if (at != target) ret = SeekAtOrBefore(player, ic, target, flags);
      return ret;
    }
    if (!look) return 0;
    TLook found = LookForKeyPicture(player, s, ic, videoIndex, target, at == target, read);
    if (found != lkNone || at < floor) return 0;
    // The last look starts before the start: a transport stream sought to its very start
    // time lands past its first picture.
    at = target - back > floor ? target - back : floor - FirstStepBack;
    back = back > (INT64_MAX >> 2) ? back : back * 2;
  }
}

// Live inputs are sought (when they can be) as they always were: nothing of them is read
// ahead to look for a key picture, nor cut.
bool SeeksAsAlways(const TPlaySession &s, int flags) {
  return (flags & (AVSEEK_FLAG_BYTE | AVSEEK_FLAG_FRAME)) || s.Realtime || s.IsCaptureDevice ||
         s.LiveNetwork;
}

int SeekAsAlways(TFFBasePlayer &player, AVFormatContext *ic, int64_t minimum, int64_t target,
                 int64_t maximum, int flags) {
  player.IoStartTime = av_gettime_relative();
  int ret = avformat_seek_file(ic, -1, minimum, target, maximum, flags);
  if (ret < 0) {
    // Some inputs only seek in the other direction.
    player.IoStartTime = av_gettime_relative();
    ret = avformat_seek_file(ic, -1, minimum, target, maximum, flags ^ AVSEEK_FLAG_BACKWARD);
  }
  player.IoStartTime = IoNotTimed;
  return ret;
}

} // namespace

// Step 6 of the loop: the pending seek. A precise one shows and sounds from the target; the
// key-picture one from the key picture before it; a relative key-picture seek keeps to its
// direction (forward lands past the current place, even after the target).
void DoSeek(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, const TRoute &route) {
  TSeekRequest request = TakeSeekRequest(s);
  int64_t target = request.Position, rel = request.Relative;
  int flags = request.Flags;
  bool asAlways = SeeksAsAlways(s, flags) || (request.KeyPicture && rel != 0);
  bool precise = !SeeksAsAlways(s, flags) && !request.KeyPicture;
  std::vector<TAVPacketPtr> read;
  int ret;
  if (asAlways) {
    int64_t minimum = rel > 0 ? target - rel + 2 : INT64_MIN;
    int64_t maximum = rel < 0 ? target - rel - 2 : INT64_MAX;
    ret = SeekAsAlways(player, ic, minimum, target, maximum, flags);
  } else {
    ret = SeekBeforeTarget(player, s, ic, target, flags, read);
  }
  bool video = s.VideoStream >= 0;
  if (ret < 0) {
    // Nothing moved: the input stays where it was, at its end included, so an end action
    // that restarts does not try again and again on an input that cannot seek.
    player.ReportError(StrPrintf(SeekFailedText, s.FileName.c_str()), false);
    if (video) player.PictureQueuedEvent.SetEvent();
    SeekCarriedOut(player, s, request, false);
    return;
  }
  s.AudioClockValid = -1;
  if (s.AudioStream >= 0) PacketQueueFlush(s.AudioPackets);
  if (s.SubtitleStream >= 0) PacketQueueFlush(s.SubtitlePackets);
  if (video) {
    PacketQueueFlush(s.VideoPackets);
    player.PictureQueuedEvent.ResetEvent();
  }
  if (precise)
    AimAtTarget(s, target);
  else
    ClearTarget(s);
  SetClock(s.ExternalSyncClock, (flags & AVSEEK_FLAG_BYTE) ? NAN : target / 1000000.0, 0);
  s.EofLogged = 0;
  s.ReadErrorLogged = 0;
  s.EndReported = 0;
  s.FramesQueuedSinceSeek = 0;
  s.RequeueAttachedPicture = 1;
  s.Eof = 0;
  SeekCarriedOut(player, s, request, true);
  // Read while looking for the key picture; queued once the seek waits for their output.
  for (TAVPacketPtr &pkt : read) route(pkt.get());
  // Playing again from the end is told when it happens, not when it is asked for.
  if (player.PlayState == psEnd) player.PostState(psPlay);
}

// Before the first read: the start position, as precise as any seek. A seek asked for by then
// goes where it asks instead.
void SeekToStartPosition(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic,
                         const TRoute &route) {
  int64_t target = s.StartTarget.exchange(AV_NOPTS_VALUE);
  if (target == AV_NOPTS_VALUE || s.SeekRequest) return;
  std::vector<TAVPacketPtr> read;
  bool asAlways = SeeksAsAlways(s, 0);
  int ret = asAlways ? SeekAsAlways(player, ic, INT64_MIN, target, INT64_MAX, 0)
                     : SeekBeforeTarget(player, s, ic, target, 0, read);
  if (ret < 0) {
    GetLogger()->LogFmt(&player, llWarning, StartSeekFailedText, s.FileName.c_str(), target / 1000000.0);
    return;
  }
  if (!asAlways) AimAtTarget(s, target);
  for (TAVPacketPtr &pkt : read) route(pkt.get());
}

void AimAtTarget(TPlaySession &s, int64_t target) {
  TSeekTrim &t = s.Trim;
  // The target first: a decoder that finds its serial here reads the target after it.
  t.Target = target;
  int video = s.VideoStream >= 0 ? s.VideoPackets.Serial.load() : -1;
  int audio = s.AudioStream >= 0 ? s.AudioPackets.Serial.load() : -1;
  t.ReportVideoSerial = video;
  t.ReportAudioSerial = audio;
  t.VideoSerial = video;
  t.AudioSerial = audio;
}

void ClearTarget(TPlaySession &s) {
  TSeekTrim &t = s.Trim;
  t.VideoSerial = t.AudioSerial = -1;
  t.ReportVideoSerial = t.ReportAudioSerial = -1;
}

int64_t PositionBySeekTarget(const TPlaySession &s, const TClock *clock, int64_t position) {
  const TSeekTrim &t = s.Trim;
  int serial = -1;
  if (!clock)
    serial = std::max(t.ReportVideoSerial.load(), t.ReportAudioSerial.load());
  else if (clock == &s.VideoSyncClock)
    serial = t.ReportVideoSerial;
  else if (clock == &s.AudioSyncClock)
    serial = t.ReportAudioSerial;
  if (serial < 0) return position;
  int64_t target = t.Target - s.StartTime;
  if (!clock || clock->Serial < serial || (clock->Serial == serial && position < target)) return target;
  return position;
}

bool SeekToRoundStart(TFFBasePlayer &player, bool sayWhyNot) {
  // Nothing is asked of an input that cannot go back, so the end it stays at is not reached
  // again and this is said once.
  if (TPlaySession *session = player.Session; session && !InputCanGoBack(session->FormatContext.get())) {
    if (sayWhyNot)
      player.ReportError(StrPrintf(SeekFailedText, session->FileName.c_str()) + ": " + CannotGoBackText,
                         false);
    return false;
  }
  int64_t start = player.StartPosition;
  if (start != AV_NOPTS_VALUE)
    player.SeekTo(0, false, start);
  else
    player.SeekTo(AVSEEK_FLAG_BACKWARD, false, 0);
  return true;
}

bool StartNextRound(TFFBasePlayer &player, TPlaySession &s) {
  int loops = player.LoopCount;
  if (loops == 1 || (loops > 1 && s.RoundsPlayed + 1 >= loops)) return false;
  // The end action says it when it restarts too.
  int action = player.EndAction;
  if (!SeekToRoundStart(player, action != eaRestart && action != eaPauseAndRestart)) return false;
  s.RoundsPlayed += 1;
  return true;
}

} // namespace ziv
