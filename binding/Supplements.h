#pragma once
// Library operations that the entry tables do not bind; provided here with the semantics of
// the library functions of the same names.
#include "binding/AVFilterStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"

// opt.h offers this name as a macro without the element size.
#undef av_opt_set_int_list

namespace ziv {

AVRational av_guess_sample_aspect_ratio(AVFormatContext *format, AVStream *stream, AVFrame *frame);
// The stream's real frame rate, replaced by the average rate when the real one is an
// implausible multiple of it. (The codec-context tick rule does not apply: streams no longer
// carry a codec context in this build's libraries.)
AVRational av_guess_frame_rate(AVFormatContext *format, AVStream *stream, AVFrame *frame);
AVRational av_buffersink_get_time_base(const AVFilterContext *sink);
AVRational av_buffersink_get_frame_rate(const AVFilterContext *sink);
int av_opt_set_int_list(void *object, const char *name, const void *list, int flags,
                        uint64_t terminator, unsigned elementSize);

} // namespace ziv
