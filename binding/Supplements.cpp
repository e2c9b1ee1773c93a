/*
 * Answers a few library queries from the fields of streams, frames and filter links, and passes
 * integer lists on as binary options. The functions keep no state between calls.
 */
#include "binding/Supplements.h"

#include <climits>

namespace ziv {

namespace {
// Lowest terms, so 32/24 becomes 4/3. A zero or negative part gives 0/1, which the caller treats
// as unknown.
AVRational Reduced(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return {0, 1};
  av_reduce(&r.num, &r.den, r.num, r.den, INT_MAX);
  if (r.num <= 0 || r.den <= 0) return {0, 1};
  return r;
}
} // namespace

AVRational av_guess_sample_aspect_ratio(AVFormatContext *, AVStream *stream, AVFrame *frame) {
  AVRational fromStream{0, 1}, fromFrame{0, 1};
  if (stream) {
    fromStream = Reduced(stream->sample_aspect_ratio);
    // Without a frame, the codec parameters supply the second choice.
    fromFrame = Reduced(frame ? frame->sample_aspect_ratio
                              : stream->codecpar->sample_aspect_ratio);
  } else if (frame) {
    fromFrame = Reduced(frame->sample_aspect_ratio);
  }
  return fromStream.num ? fromStream : fromFrame;
}

AVRational av_guess_frame_rate(AVFormatContext *, AVStream *stream, AVFrame *) {
  AVRational rate = stream->r_frame_rate;
  AVRational avg = stream->avg_frame_rate;
  // Both rates must be valid before they are compared. An average of 25 with a real rate of 240
  // returns 25; 60 with 120 keeps 120.
  if (avg.num > 0 && avg.den > 0 && rate.num > 0 && rate.den > 0 &&
      double(avg.num) / avg.den < 70 && double(rate.num) / rate.den > 210)
    rate = avg;
  return rate;
}

// The sink's first input must already be linked.
AVRational av_buffersink_get_time_base(const AVFilterContext *sink) {
  return sink->inputs[0]->time_base;
}

AVRational av_buffersink_get_frame_rate(const AVFilterContext *sink) {
  return sink->inputs[0]->frame_rate;
}

int av_opt_set_int_list(void *object, const char *name, const void *list, int flags,
                        uint64_t terminator, unsigned elementSize) {
  unsigned length = av_int_list_length_for_size(elementSize, list, terminator);
  // Keeps the byte count within int: with 8-byte elements, more than 268435455 of them are
  // refused. elementSize must not be 0, since it divides here.
  if (length > unsigned(INT_MAX) / elementSize) return AVERROR(EINVAL);
  return av_opt_set_bin(object, name, static_cast<const uint8_t *>(list), int(length * elementSize),
                        flags);
}

} // namespace ziv
