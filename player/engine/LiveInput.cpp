// Recognising live network inputs by the protocol of their address and by what the opened
// input says of itself, and the defaults that keep them live.
#include "player/engine/LiveInput.h"

#include <cstring>
#include <string_view>

#include "binding/AVCodecStubs.h"
#include "binding/AVFormatStubs.h"

namespace ziv {

namespace {

bool HasScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme &&
         url[scheme.size()] == ':';
}

bool IsFormat(const AVFormatContext *ic, const char *name) {
  return ic->iformat && !std::strcmp(ic->iformat->name, name);
}

constexpr std::string_view StreamSchemes[] = {"udp",  "rtp",   "srt",   "rtmp",  "rtmpt",
                                              "rtmps", "rtmpe", "rtmpte", "rtsp", "rtsps"};

bool IsHttp(std::string_view url) { return HasScheme(url, "http") || HasScheme(url, "https"); }

// What a stream needs to be analysed by: with these, MPEG-TS with a picture a second opens
// with its first key frame (the figures are in the README).
constexpr int64_t LiveAnalyzeDuration = 200000; // microseconds of stream
constexpr int LiveFpsProbeSize = 0;             // no pictures read to guess the rate

// HLS: start at the newest segment; give up on a playlist after this many reloads that
// brought nothing new (about a target duration and a half at half a target each).
constexpr const char *LiveStartIndex = "-1";
constexpr const char *PlaylistHoldCounters = "3";
// RTP: packets in the order they come. A sender started again numbers its packets afresh,
// often below the last number heard, and the reordering queue would drop each as too late
// until the numbers caught up (thousands of packets, many seconds).
constexpr const char *RtpReorderQueue = "0";

} // namespace

bool IsLiveNetworkInput(const AVFormatContext *ic) {
  if (!ic || !ic->iformat) return false;
  if (IsFormat(ic, "rtp") || IsFormat(ic, "rtsp") || IsFormat(ic, "sdp")) return true;
  std::string_view url = ic->url ? ic->url : "";
  for (std::string_view scheme : StreamSchemes)
    if (HasScheme(url, scheme)) return true;
  if (!IsHttp(url)) return false;
  // A live HLS playlist has no end (the library gives it no duration); so has a plain HTTP
  // stream, which cannot seek either (a file from a server that takes no ranges cannot seek
  // but has its length), and a multipart JPEG one.
  bool endless = ic->duration == AV_NOPTS_VALUE;
  if (IsFormat(ic, "hls")) return endless;
  if (IsFormat(ic, "mpjpeg")) return true;
  return endless && ic->pb && !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

bool MayBeLiveAddress(const char *url, const AVInputFormat *format) {
  std::string_view address = url ? url : "";
  if (format && (!std::strcmp(format->name, "rtp") || !std::strcmp(format->name, "rtsp") ||
                 !std::strcmp(format->name, "sdp")))
    return true;
  for (std::string_view scheme : StreamSchemes)
    if (HasScheme(address, scheme)) return true;
  // A session description names RTP streams; its format is known only once it is probed.
  constexpr std::string_view SdpExtension = ".sdp";
  if (address.size() > SdpExtension.size() && address.substr(address.size() - SdpExtension.size()) == SdpExtension)
    return true;
  return IsHttp(address);
}

std::vector<std::string> AddLiveOpenOptions(TDictionary &options) {
  std::vector<std::string> added;
  for (auto [key, value] : {std::pair{"live_start_index", LiveStartIndex},
                            std::pair{"m3u8_hold_counters", PlaylistHoldCounters},
                            std::pair{"reorder_queue_size", RtpReorderQueue}}) {
    if (options.Value(key)) continue;
    av_dict_set(options.Ref(), key, value, 0);
    added.emplace_back(key);
  }
  return added;
}

void ApplyLiveAnalysis(AVFormatContext *ic, const TDictionary &host) {
  if (!host.Value("analyzeduration")) ic->max_analyze_duration = LiveAnalyzeDuration;
  if (!host.Value("fpsprobesize")) ic->fps_probe_size = LiveFpsProbeSize;
}

void ApplyLiveDecoding(AVCodecContext *ctx, const TDictionary &host) {
  // Frame threads hold back one picture per thread; slice threads and low delay none.
  if (!host.Value("flags")) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
}

bool HasNoTimestamps(const AVFormatContext *ic) { return ic && IsFormat(ic, "mpjpeg"); }

bool IsSegmentedInput(const AVFormatContext *ic) {
  return ic && (IsFormat(ic, "hls") || IsFormat(ic, "dash"));
}

} // namespace ziv
