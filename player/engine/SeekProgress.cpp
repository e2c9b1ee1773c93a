// The steps of a seek and the one lock that orders them, so that a request arriving while
// another is carried out is neither lost nor taken for done.
#include "player/engine/SeekProgress.h"

#include <mutex>

#include "player/engine/Reconnect.h"
#include "player/engine/SeekTarget.h"

namespace ziv {

namespace {
// Seek flag bits the media library knows.
constexpr int SeekFlagBits = 15;
// Read past the target with no packet of the video stream: this position has no picture.
constexpr int64_t NoPictureAfterMicroseconds = 2000000;

// Under SeekLock.
void Arrived(TFFBasePlayer &player, TPlaySession &s) {
  s.SeekAwaitedSerial = -1;
  s.SeekFlushed = 0;
  player.SeekInProgress = false;
  player.SeekArrivedEvent.SetEvent();
}
} // namespace

void RequestSeek(TFFBasePlayer &player, TPlaySession &s, int flags, int64_t rel, int64_t pos) {
  std::lock_guard guard(s.SeekLock);
  player.SeekInProgress = true;
  s.SeekWhilePaused = s.Paused.load();
  s.Step = 0;
  s.SeekPos = pos;
  s.SeekRel = rel;
  s.SeekFlags = flags & SeekFlagBits;
  s.SeekKeyOnly = (flags & SeekKeyPicture) != 0;
  s.SeekRequestNumber += 1;
  player.SeekDoneEvent.ResetEvent();
  player.SeekArrivedEvent.ResetEvent();
  s.SeekRequest = 1;
}

TSeekRequest TakeSeekRequest(TPlaySession &s) {
  std::lock_guard guard(s.SeekLock);
  return {s.SeekPos, s.SeekRel, s.SeekFlags, s.SeekKeyOnly != 0, s.SeekRequestNumber};
}

void SeekCarriedOut(TFFBasePlayer &player, TPlaySession &s, const TSeekRequest &request, bool ok) {
  std::lock_guard guard(s.SeekLock);
  bool video = s.VideoStream >= 0;
  s.VideoPacketsSinceSeek = 0;
  s.SeekFlushed = 1;
  if (ok) {
    s.SeekAwaitedSerial = video ? s.VideoPackets.Serial.load() : s.AudioPackets.Serial.load();
  }
  // A newer request came meanwhile: it is carried out next, and the waits go on for it.
  if (s.SeekRequestNumber != request.Number) return;
  s.SeekRequest = 0;
  player.SeekDoneEvent.SetEvent();
  if (!ok || (!video && s.AudioStream < 0)) {
    s.SeekWhilePaused = 0;
    Arrived(player, s);
  }
}

void SeekOutputQueued(TFFBasePlayer &player, TPlaySession &s, int serial) {
  // The same first output tells that a dropped live input is back.
  ReconnectOutputQueued(player, s, serial);
  // Called for every picture (every sound frame without pictures): no lock unless this output
  // may end a seek. The check is made again under the lock.
  if (serial < 0 || serial != s.SeekAwaitedSerial) return;
  std::lock_guard guard(s.SeekLock);
  if (s.SeekRequest || s.SeekAwaitedSerial < 0 || serial != s.SeekAwaitedSerial) return;
  if (s.SeekWhilePaused == 1) s.SeekWhilePaused = 2;
  Arrived(player, s);
}

void CheckSeekWithoutOutput(TFFBasePlayer &player, TPlaySession &s, bool queuesFull) {
  int serial = s.SeekAwaitedSerial;
  if (serial < 0) return;
  bool video = s.VideoStream >= 0;
  TDecoder &decoder = video ? s.VideoDecoder : s.AudioDecoder;
  // A picture held back by a precise seek is still to come.
  bool ended = s.Eof && decoder.Finished == serial && !(video && PictureKeptBack(s));
  bool noPicture = video && s.VideoPacketsSinceSeek == 0 && s.AudioStream >= 0 &&
                   (queuesFull || s.AudioPackets.Duration * 1000000 * av_q2d(s.AudioSt.load()->time_base) >=
                                      double(NoPictureAfterMicroseconds));
  if (!ended && !noPicture) return;
  std::lock_guard guard(s.SeekLock);
  if (s.SeekRequest || s.SeekAwaitedSerial != serial) return;
  // Nothing will be shown for this position: a paused seek no longer holds pictures back.
  if (s.SeekWhilePaused == 1) s.SeekWhilePaused = 0;
  Arrived(player, s);
}

void PausedDuringSeek(TPlaySession &s) {
  std::lock_guard guard(s.SeekLock);
  if (s.SeekRequest || s.SeekAwaitedSerial >= 0) s.SeekWhilePaused = 1;
}

} // namespace ziv
