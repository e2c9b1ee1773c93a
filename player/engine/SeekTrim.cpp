// The decoders' side of a precise seek: pictures before the target are held back one at a time
// (the newest of them is the one to show, which only the next picture tells), sound before it
// is dropped and the frame that holds it is cut to the sample.
#include "player/engine/PlaySession.h"
#include "player/engine/SeekTarget.h"

namespace ziv {

namespace {

constexpr AVRational Microseconds{1, AV_TIME_BASE};

// Once, by the decoder thread that got past the target of that serial (a newer seek may have
// aimed at another meanwhile).
void Passed(std::atomic<int> &trimmed, int serial) { trimmed.compare_exchange_strong(serial, -1); }

bool Holds(const TAVFramePtr &frame) { return frame && frame->buf[0]; }

void Release(TAVFramePtr &frame) {
  if (frame) av_frame_unref(frame.get());
}

// Moves `from` into `into`, allocating `into` on first use; false when it cannot be had.
bool MoveInto(TAVFramePtr &into, AVFrame *from) {
  if (!into) into.reset(av_frame_alloc());
  if (!into) return false;
  av_frame_unref(into.get());
  av_frame_move_ref(into.get(), from);
  return true;
}

// The frame without its first `cut` samples, in a buffer of its own.
bool CutLeadingSamples(AVFrame *frame, int cut) {
  TAVFramePtr rest(av_frame_alloc());
  if (!rest) return false;
  rest->format = frame->format;
  rest->sample_rate = frame->sample_rate;
  rest->nb_samples = frame->nb_samples - cut;
  if (av_channel_layout_copy(&rest->ch_layout, &frame->ch_layout) < 0 ||
      av_frame_get_buffer(rest.get(), 0) < 0 || av_frame_copy_props(rest.get(), frame) < 0)
    return false;
  av_samples_copy(rest->extended_data, frame->extended_data, 0, cut, rest->nb_samples,
                  frame->ch_layout.nb_channels, AVSampleFormat(frame->format));
  av_frame_unref(frame);
  av_frame_move_ref(frame, rest.get());
  return true;
}

} // namespace

bool TakeKeptPicture(TPlaySession &s, AVFrame *frame) {
  TSeekTrim &t = s.Trim;
  if (Holds(t.Following)) {
    av_frame_move_ref(frame, t.Following.get());
    return true;
  }
  // What was handed on is queued by now: the stream may end.
  if (!Holds(t.Kept)) t.Holding = 0;
  return false;
}

TPictureTrim TrimPicture(TPlaySession &s, AVFrame *frame, AVRational timeBase) {
  TSeekTrim &t = s.Trim;
  int serial = s.VideoDecoder.PacketSerial;
  if (t.KeptSerial != serial) {
    // Kept for a seek that a newer one replaced.
    Release(t.Kept);
    t.KeptSerial = -1;
  }
  if (t.VideoSerial != serial) return ptPass;
  if (frame->pts == AV_NOPTS_VALUE) {
    // A picture without a time cannot be placed: it is shown, and so is all after it.
    Passed(t.VideoSerial, serial);
    return ptPass;
  }
  int64_t at = av_rescale_q(frame->pts, timeBase, Microseconds);
  if (at <= t.Target) {
    if (!MoveInto(t.Kept, frame)) {
      av_frame_unref(frame);
      return ptDrop;
    }
    t.KeptSerial = serial;
    t.Holding = 1;
    return ptDrop;
  }
  Passed(t.VideoSerial, serial);
  if (!Holds(t.Kept)) return ptPass;
  // The one kept back starts at or before the target and this one after it: the kept one's
  // time span holds the target.
  if (!MoveInto(t.Following, frame)) {
    Release(t.Kept);
    return ptPass;
  }
  av_frame_move_ref(frame, t.Kept.get());
  t.KeptSerial = -1;
  t.Holding = 1;
  return ptHandOver;
}

bool KeptPictureAtEnd(TPlaySession &s, AVFrame *frame) {
  TSeekTrim &t = s.Trim;
  int serial = s.VideoDecoder.PacketSerial;
  if (!Holds(t.Kept) || t.KeptSerial != serial || t.VideoSerial != serial) {
    Release(t.Kept);
    t.KeptSerial = -1;
    return false;
  }
  Passed(t.VideoSerial, serial);
  av_frame_move_ref(frame, t.Kept.get());
  t.KeptSerial = -1;
  return true;
}

bool PictureKeptBack(const TPlaySession &s) { return s.Trim.Holding != 0; }

bool TrimSound(TPlaySession &s, AVFrame *frame, AVRational timeBase, int serial) {
  TSeekTrim &t = s.Trim;
  if (t.AudioSerial != serial) return true;
  int rate = frame->sample_rate;
  if (frame->pts == AV_NOPTS_VALUE || rate <= 0) {
    Passed(t.AudioSerial, serial);
    return true;
  }
  AVRational samples{1, rate};
  int64_t cut = av_rescale_q(t.Target, Microseconds, samples) - av_rescale_q(frame->pts, timeBase, samples);
  if (cut <= 0) {
    Passed(t.AudioSerial, serial);
    return true;
  }
  if (cut >= frame->nb_samples) return false;
  // Without memory for the cut the frame plays whole, a little early.
  if (CutLeadingSamples(frame, int(cut))) frame->pts += av_rescale_q(cut, samples, timeBase);
  Passed(t.AudioSerial, serial);
  return true;
}

} // namespace ziv
