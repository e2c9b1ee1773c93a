// One stream's line of the information text: index, identifier, language, time base, the
// codec description, aspect ratios, rates, roles, start and duration; then its metadata.
#include <cstdio>
#include <memory>

#include "inspect/FFDecode.h"

namespace ziv {

namespace {

// The codec description is made in a buffer of this size, as the media libraries' dump does.
constexpr size_t CodecTextSize = 256;
constexpr int AspectLimit = 1024 * 1024;

struct TDispositionWord {
  int Flag;
  const char *Word;
};
constexpr TDispositionWord DispositionWords[] = {
    {AV_DISPOSITION_DEFAULT, " (default)"},
    {AV_DISPOSITION_DUB, " (dub)"},
    {AV_DISPOSITION_ORIGINAL, " (original)"},
    {AV_DISPOSITION_COMMENT, " (comment)"},
    {AV_DISPOSITION_LYRICS, " (lyrics)"},
    {AV_DISPOSITION_KARAOKE, " (karaoke)"},
    {AV_DISPOSITION_FORCED, " (forced)"},
    {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
    {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
    {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
};

struct TCodecContextDeleter {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;

bool Known(AVRational r) { return r.num != 0 && r.den != 0; }

// The media libraries' description of the stream's codec ("Video: h264 (High) ..."), made on a
// temporary codec context; false when that context cannot be made or filled.
bool CodecText(const AVFormatContext *c, const AVStream *st, std::string &text) {
  TCodecContextPtr codec(avcodec_alloc_context3(nullptr));
  if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0) return false;
  // The parameters carry no coded size; the visible size stands in, so that a verbose log level
  // does not add a bogus "(0x0)".
  codec->coded_width = codec->width;
  codec->coded_height = codec->height;
  if (c->dump_separator)
    av_opt_set(codec.get(), "dump_separator", reinterpret_cast<const char *>(c->dump_separator), 0);
  char buf[CodecTextSize] = {};
  avcodec_string(buf, sizeof buf, codec.get(), 0);
  text = buf;
  return true;
}

std::string SampleAspectText(const AVStream *st) {
  AVRational sar = st->sample_aspect_ratio;
  if (!sar.num || av_cmp_q(sar, st->codecpar->sample_aspect_ratio) == 0) return {};
  AVRational dar{};
  av_reduce(&dar.num, &dar.den, int64_t(st->codecpar->width) * sar.num,
            int64_t(st->codecpar->height) * sar.den, AspectLimit);
  char buf[96];
  std::snprintf(buf, sizeof buf, ", SAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
  return buf;
}

std::string RatesText(const AVStream *st, const std::string &separator) {
  std::string text;
  if (Known(st->avg_frame_rate)) text += separator + RateText(av_q2d(st->avg_frame_rate), "fps");
  if (Known(st->r_frame_rate)) text += separator + RateText(av_q2d(st->r_frame_rate), "tbr");
  if (Known(st->time_base)) text += separator + RateText(1 / av_q2d(st->time_base), "tbn");
  // The time base of the codec context that the format layer keeps for the stream.
  AVRational codecBase = av_stream_get_codec_timebase(st);
  if (Known(codecBase)) text += separator + RateText(1 / av_q2d(codecBase), "tbc");
  return text;
}

} // namespace

void StreamLine(TLines &Lines, const AVFormatContext *Context, int StreamIndex) {
  const AVStream *st = Context->streams[StreamIndex];
  std::string codecText;
  if (!CodecText(Context, st, codecText)) return;

  char buf[64];
  std::snprintf(buf, sizeof buf, "  Stream #%d", StreamIndex);
  std::string line = buf;
  if (Context->iformat && (Context->iformat->flags & AVFMT_SHOW_IDS)) {
    std::snprintf(buf, sizeof buf, "[0x%x]", unsigned(st->id));
    line += buf;
  }
  if (const AVDictionaryEntry *language =
          av_dict_get(st->metadata, "language", nullptr, AV_DICT_MATCH_CASE))
    line += std::string("(") + language->value + ")";
  std::snprintf(buf, sizeof buf, ", %d/%d", st->time_base.num, st->time_base.den);
  line += buf;
  line += ": " + codecText;
  line += SampleAspectText(st);
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    const char *separator = reinterpret_cast<const char *>(Context->dump_separator);
    line += RatesText(st, separator ? separator : "");
  }
  for (const TDispositionWord &d : DispositionWords)
    if (st->disposition & d.Flag) line += d.Word;
  if (st->start_time != AV_NOPTS_VALUE)
    line += ", start: " + StartText(st->start_time, st->time_base);
  if (st->duration != AV_NOPTS_VALUE)
    line += ", duration: " + StreamDurationText(st->duration, st->time_base);
  Lines.push_back(line);
  MetadataLines(Lines, st->metadata, "  ");
}

} // namespace ziv
