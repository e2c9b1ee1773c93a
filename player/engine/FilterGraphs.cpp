#include "player/engine/FilterGraphs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "binding/Supplements.h"
#include "player/audio/AudioOutput.h"
#include "player/video/PictureColour.h"

namespace ziv {

namespace {

// The scaler and resampler option texts handed to a graph are at most this long.
constexpr size_t MaxOptionsText = 511;
// The pixel format hooks and hosts rely on, and the one sample format the device takes.
const int PictureFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
// What the display gets a YUV picture in that it cannot show as YUV without a loss: RGB,
// converted once, by the matrix and range of the picture (those of its frames, which the
// scaler reads itself), with its alpha where it has one.
const int OpaqueRGBFormats[] = {AV_PIX_FMT_BGR0, AV_PIX_FMT_NONE};
const int AlphaRGBFormats[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
const int SampleFormats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
// Each int list given to a sink here ends in -1, which is also the value of both NONE formats.
constexpr uint64_t ListEnd = uint64_t(-1);
// Filters the engine adds carry this prefix in their instance names.
constexpr const char *InstancePrefix = "ffplay_";

struct TInOutDeleter {
  void operator()(AVFilterInOut *io) const { avfilter_inout_free(&io); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutDeleter>;

// "key=value:" for every entry, the last ':' removed.
std::string OptionsText(TFFBasePlayer &player, const TDictionary TFFOptions::*dictionary,
                        bool scaler) {
  std::lock_guard guard(player.OptionsLock);
  std::string text;
  // The scale filter calls this option "flags", so an entry sws_flags=bicubic becomes
  // "flags=bicubic:" for the scaler; the resampler text keeps its keys unchanged.
  for (const auto &[key, value] : (player.Options.*dictionary).Entries())
    text += (scaler && key == "sws_flags" ? std::string("flags") : key) + "=" + value + ":";
  if (!text.empty()) text.pop_back();
  if (text.size() > MaxOptionsText) text.resize(MaxOptionsText);
  return text;
}

int CreateFilter(AVFilterContext *&filter, const char *filterName, const char *instanceName,
                 const char *args, AVFilterGraph *graph) {
  return avfilter_graph_create_filter(&filter, avfilter_get_by_name(filterName), instanceName, args,
                                      nullptr, graph);
}

// Puts a filter in front of `last`: inserted later, it runs earlier.
int InsertFilter(AVFilterGraph *graph, AVFilterContext *&last, const char *name, const char *args) {
  AVFilterContext *filter = nullptr;
  std::string instance = std::string(InstancePrefix) + name;
  int ret = CreateFilter(filter, name, instance.c_str(), args, graph);
  if (ret < 0) return ret;
  // With the sink as `last`, inserting hflip and then vflip gives vflip -> hflip -> sink. On
  // failure `last` stays as it was, and a filter already created remains in the graph, which frees
  // it.
  ret = avfilter_link(filter, 0, last, 0);
  if (ret < 0) return ret;
  last = filter;
  return 0;
}

// Joins source and sink, through the filter description when there is one, and configures
// the graph. The filters the description added go to the front of the graph's list, so
// they are set up before the source and sink.
int ConfigureFilterGraph(AVFilterGraph *graph, const std::string &filters, AVFilterContext *source,
                         AVFilterContext *sink) {
  unsigned before = graph->nb_filters;
  int ret;
  if (!filters.empty()) {
    TInOutPtr outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) return AVERROR(ENOMEM);
    // The names are seen from the description: its open input "in" is fed by the source's output,
    // and its open output "out" feeds the sink side. That is why the source stands in the outputs
    // list.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // The parser consumes both lists and writes back what is left unlinked, so ownership is given
    // up before the call and taken back after it, on failure too.
    AVFilterInOut *in = inputs.release(), *out = outputs.release();
    ret = avfilter_graph_parse_ptr(graph, filters.c_str(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
  } else {
    ret = avfilter_link(source, 0, sink, 0);
  }
  if (ret < 0) return ret;
  unsigned added = graph->nb_filters - before;
  // With source S and sink K in front and three parsed filters, S K a b c becomes a b c K S.
  // Without a description nothing was added and the loop does not run.
  for (unsigned i = 0; i < added; ++i) std::swap(graph->filters[i], graph->filters[i + before]);
  return avfilter_graph_config(graph, nullptr);
}

// Filters that turn the picture upright by the stream's display rotation.
int InsertRotation(AVFilterGraph *graph, AVFilterContext *&last, const AVStream *st) {
  // Each angle has a tolerance of one degree: 89.5 still counts as a quarter turn, and 0.5 inserts
  // nothing. An angle such as 45 goes to the general filter, which takes radians, hence the
  // expression "45.000000*PI/180".
  double theta = StreamRotation(st);
  if (std::fabs(theta - 90) < 1.0) return InsertFilter(graph, last, "transpose", "clock");
  if (std::fabs(theta - 180) < 1.0) {
    int ret = InsertFilter(graph, last, "hflip", nullptr);
    return ret < 0 ? ret : InsertFilter(graph, last, "vflip", nullptr);
  }
  if (std::fabs(theta - 270) < 1.0) return InsertFilter(graph, last, "transpose", "cclock");
  if (std::fabs(theta) > 1.0) {
    char angle[64];
    std::snprintf(angle, sizeof angle, "%f*PI/180", theta);
    return InsertFilter(graph, last, "rotate", angle);
  }
  return 0;
}

} // namespace

int ConfigureVideoFilters(TFFBasePlayer &player, AVFilterGraph *graph, TPlaySession &s,
                          const AVFrame *frame, const std::string &filters, const int *formats) {
  std::string scaler = OptionsText(player, &TFFOptions::ScalerOptions, true);
  av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = av_strdup(scaler.c_str());

  AVStream *st = s.VideoSt;
  AVCodecParameters *par = st->codecpar;
  AVRational rate = ziv::av_guess_frame_rate(s.FormatContext.get(), st, nullptr);
  char args[256];
  int n = std::snprintf(args, sizeof args,
                        "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                        frame->width, frame->height, frame->format, st->time_base.num,
                        st->time_base.den, par->sample_aspect_ratio.num,
                        std::max(par->sample_aspect_ratio.den, 1));
  if (rate.num && rate.den)
    std::snprintf(args + n, sizeof args - size_t(n), ":frame_rate=%d/%d", rate.num, rate.den);

  // A display that takes RGB too: there, a picture it cannot show as YUV without a loss
  // (4:4:4, more than 8 bits, a matrix SDL lacks) becomes RGB, turned upright first (fewer
  // bytes to move).
  const int *sinkFormats = formats ? formats : PictureFormats;
  bool takesRGB = false;
  for (const int *f = formats; f && *f != AV_PIX_FMT_NONE; ++f) takesRGB |= *f == AV_PIX_FMT_BGR0;
  bool toRGB = takesRGB && IsYUVFormat(frame->format) && !DisplayKeepsYUV(frame);
  if (toRGB) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    sinkFormats = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA) ? AlphaRGBFormats : OpaqueRGBFormats;
  }

  AVFilterContext *source = nullptr, *sink = nullptr;
  int ret = CreateFilter(source, "buffer", "ffplay_buffer", args, graph);
  if (ret < 0) return ret;
  ret = CreateFilter(sink, "buffersink", "ffplay_buffersink", nullptr, graph);
  if (ret < 0) return ret;
  ret = av_opt_set_int_list(sink, "pix_fmts", sinkFormats, AV_OPT_SEARCH_CHILDREN, ListEnd,
                            sizeof(int));
  if (ret < 0) return ret;

  // An untagged picture is tagged with the matrix it is shown with, chosen by the size it was
  // decoded at: turned upright, an SD picture may be taller than SD pictures are, and every
  // later step (the scaler here, SDL, the host-drawn output) reads the tag.
  AVFilterContext *head = source;
  if (IsYUVFormat(frame->format) && !IsKnownMatrix(frame->colorspace)) {
    AVColorSpace guess =
        GuessedMatrix(frame->width, frame->height, PictureColourOf(frame).FullRange);
    char tag[32];
    std::snprintf(tag, sizeof tag, "colorspace=%d", int(guess));
    std::string instance = std::string(InstancePrefix) + "setparams";
    AVFilterContext *setparams = nullptr;
    if ((ret = CreateFilter(setparams, "setparams", instance.c_str(), tag, graph)) < 0 ||
        (ret = avfilter_link(source, 0, setparams, 0)) < 0)
      return ret;
    head = setparams;
  }

  AVFilterContext *last = sink;
  // The scaler options the graph gives the scalers it inserts itself.
  if (toRGB &&
      (ret = InsertFilter(graph, last, "scale", scaler.empty() ? nullptr : scaler.c_str())) < 0)
    return ret;
  if (player.AutoRotate && (ret = InsertRotation(graph, last, st)) < 0) return ret;
  // No crop for SDL's software renderer: here it shows every column of the picture, and
  // cutting one at each side only narrowed the picture by two columns.

  if (!filters.empty()) GetLogger()->LogFmt(&player, llInfo, ParseFiltersText, filters.c_str());
  ret = ConfigureFilterGraph(graph, filters, head, last);
  if (ret < 0) return ret;
  s.InVideoFilter = source;
  s.OutVideoFilter = sink;
  return 0;
}

namespace {

// Returns at the first error without cleaning up; ConfigureAudioFilters drops the half-built
// graph.
int BuildAudioGraph(TFFBasePlayer &player, TPlaySession &s, const std::string &filters,
                    bool forceOutputFormat) {
  AVFilterGraph *graph = s.AudioGraph.get();
  std::string resampler = OptionsText(player, &TFFOptions::ResamplerOptions, false);
  int ret = av_opt_set(graph, "aresample_swr_opts", resampler.c_str(), 0);
  if (ret < 0) return ret;

  const TAudioParams &src = s.AudioFilterSrc;
  const char *format = av_get_sample_fmt_name(AVSampleFormat(src.Fmt));
  char args[256];
  // The time base is one sample: at 48000 Hz a second is 48000 ticks. A layout of 0 is left out
  // below, leaving only the channel count to describe the input.
  int n = std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                        src.Freq, format ? format : "none", src.Channels, 1, src.Freq);
  if (src.ChannelLayout)
    std::snprintf(args + n, sizeof args - size_t(n), ":channel_layout=0x%llx",
                  static_cast<unsigned long long>(src.ChannelLayout));

  AVFilterContext *source = nullptr, *sink = nullptr;
  if ((ret = CreateFilter(source, "abuffer", "ffplay_abuffer", args, graph)) < 0) return ret;
  if ((ret = CreateFilter(sink, "abuffersink", "ffplay_abuffersink", nullptr, graph)) < 0) return ret;
  if ((ret = av_opt_set_int_list(sink, "sample_fmts", SampleFormats, AV_OPT_SEARCH_CHILDREN,
                                 ListEnd, sizeof(int))) < 0)
    return ret;
  if ((ret = av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0) return ret;
  // Accepting every channel count contradicts a fixed layout, so that option is switched off again
  // before the device's layout and rate are set.
  if (forceOutputFormat) {
    const TAudioParams &tgt = s.AudioTgt;
    std::string layout = LayoutText(tgt.ChannelLayout, tgt.Channels);
    const int rates[] = {tgt.Freq, -1};
    if ((ret = av_opt_set_int(sink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0 ||
        (ret = av_opt_set(sink, "ch_layouts", layout.c_str(), AV_OPT_SEARCH_CHILDREN)) < 0 ||
        (ret = av_opt_set_int_list(sink, "sample_rates", rates, AV_OPT_SEARCH_CHILDREN, ListEnd,
                                   sizeof(int))) < 0)
      return ret;
  }
  if (!filters.empty()) GetLogger()->LogFmt(&player, llInfo, ParseAudioFiltersText, filters.c_str());
  if ((ret = ConfigureFilterGraph(graph, filters, source, sink)) < 0) return ret;
  s.InAudioFilter = source;
  s.OutAudioFilter = sink;
  return 0;
}

} // namespace

int FilterGraphThreads(int setting, int rows) {
  if (setting > 0) return setting;
  // No sound filter of the library slices its work. A picture is cut into slices of rows:
  // threads beyond what its height fills only wait (the library would start one per core for
  // every graph, whatever it holds).
  if (rows <= 0) return 1;
  return std::clamp(rows / RowsPerFilterThread, 1, std::max(av_cpu_count(), 1));
}

int ConfigureAudioFilters(TFFBasePlayer &player, TPlaySession &s, const std::string &filters,
                          bool forceOutputFormat) {
  s.InAudioFilter = s.OutAudioFilter = nullptr;
  s.AudioGraph.reset(avfilter_graph_alloc());
  if (!s.AudioGraph) return AVERROR(ENOMEM);
  s.AudioGraph->nb_threads = FilterGraphThreads(player.FilterThreads, 0);
  int ret = BuildAudioGraph(player, s, filters, forceOutputFormat);
  if (ret < 0) {
    s.AudioGraph.reset();
    s.InAudioFilter = s.OutAudioFilter = nullptr;
  }
  return ret;
}

} // namespace ziv
