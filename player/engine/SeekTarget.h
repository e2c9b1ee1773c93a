#pragma once
// Seeks that land where they are asked to. The input is sought to the key picture at or before
// the target (a transport stream is sought by its timestamps and lands anywhere in a group of
// pictures, so the key picture is looked for by reading, further back each time); for a precise
// seek the decoders then cut what comes before the target, so that the first picture shown is
// the one whose time span holds it and the sound starts at it, to the sample. The same for the
// start position of an open and the start of each round of a loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "player/engine/EngineHandles.h"

namespace ziv {

class TFFBasePlayer;
struct TPlaySession;
struct TClock;

// What the decoders cut of a precise seek's output, and the position told meanwhile.
struct TSeekTrim {
  // Stream time of the target in AV_TIME_BASE units, the input's start time included.
  std::atomic<int64_t> Target{AV_NOPTS_VALUE};
  // The serials whose output before Target is still to be cut; -1 once past it, or none.
  std::atomic<int> VideoSerial{-1}, AudioSerial{-1};
  // The serials of the last precise seek: a clock of an older serial has not got there yet,
  // and the first picture of it starts before the target. Both tell the target as position.
  std::atomic<int> ReportVideoSerial{-1}, ReportAudioSerial{-1};
  // The video decoder thread's own: the newest picture at or before the target, kept back
  // until the next one tells that it is the one to show; that next one, handed on after it.
  TAVFramePtr Kept;
  int KeptSerial = -1;
  TAVFramePtr Following;
  // A picture is kept back or being handed on: the video stream has not ended, even where its
  // codec has.
  std::atomic<int> Holding{0};
};

// --- The demux thread ----------------------------------------------------------------------
// Where the packets of a played stream go once read: the tap, then their queue.
using TRoute = std::function<void(AVPacket *)>;
// The pending seek (the loop's step 6). A precise one shows and sounds from the target; the
// key-picture one from the key picture before it. Packets read on the way go through `route`.
void DoSeek(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, const TRoute &route);
// Before the first read: the start position, as precise as any seek.
void SeekToStartPosition(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, const TRoute &route);
// After the queues were flushed for a precise seek, before any packet of it is queued: the
// decoders cut the output of the new serials at `target`.
void AimAtTarget(TPlaySession &s, int64_t target);
// Any other seek: nothing is cut, the position is the clocks'.
void ClearTarget(TPlaySession &s);

// --- The decoder threads --------------------------------------------------------------------
// Before decoding: a picture kept back by a precise seek that is to be shown now.
bool TakeKeptPicture(TPlaySession &s, AVFrame *frame);
enum TPictureTrim {
  ptPass,     // the picture goes on as it is
  ptDrop,     // before the target: kept back, nothing goes on now
  ptHandOver, // past the target: `frame` is now the picture kept back, the decoded one follows
};
// A decoded picture of the video decoder's current serial; timeBase is its stream's.
TPictureTrim TrimPicture(TPlaySession &s, AVFrame *frame, AVRational timeBase);
// The codec ended the serial before a picture past the target came: the last one (the input
// ended before the target) is shown. True with it in `frame`.
bool KeptPictureAtEnd(TPlaySession &s, AVFrame *frame);
// Whether the video decoder still has a picture to hand on.
bool PictureKeptBack(const TPlaySession &s);
// A filtered sound frame of `serial` in timeBase: cut to start at the target. False when all
// of it is before the target.
bool TrimSound(TPlaySession &s, AVFrame *frame, AVRational timeBase, int serial);

// --- Position and rounds -------------------------------------------------------------------
// The position to tell (microseconds from the input's start) while a precise seek's output has
// not passed its target: the target while `clock` follows an older serial or reads before it,
// or when there is no clock to read yet (none). `position` otherwise.
int64_t PositionBySeekTarget(const TPlaySession &s, const TClock *clock, int64_t position);
// Seeks to where a round starts: StartPosition, or the start of the input. False (said once,
// unless the end action says it) when the input cannot go back to it.
bool SeekToRoundStart(TFFBasePlayer &player, bool sayWhyNot);
// The end of a round (the media, or PlayDuration): true when LoopCount asks for another and it
// has been started; false when EndAction is to apply.
bool StartNextRound(TFFBasePlayer &player, TPlaySession &s);

} // namespace ziv
