// Recognising live network inputs by the protocol of their address and by what the opened
// input says of itself.
#include "player/engine/LiveInput.h"

#include <cstring>
#include <string_view>

#include "binding/AVFormatStubs.h"

namespace ziv {

namespace {

bool HasScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme &&
         url[scheme.size()] == ':';
}

} // namespace

bool IsLiveNetworkInput(const AVFormatContext *ic) {
  if (!ic || !ic->iformat) return false;
  const char *name = ic->iformat->name;
  if (!std::strcmp(name, "rtp") || !std::strcmp(name, "rtsp") || !std::strcmp(name, "sdp"))
    return true;
  std::string_view url = ic->url ? ic->url : "";
  for (std::string_view scheme : {"udp", "rtp", "srt", "rtmp", "rtmpt", "rtmps", "rtmpe", "rtmpte"})
    if (HasScheme(url, scheme)) return true;
  if (HasScheme(url, "http") || HasScheme(url, "https")) {
    // A live HLS playlist has no end; a plain HTTP stream that cannot seek is live.
    if (!std::strcmp(name, "hls")) return ic->duration == AV_NOPTS_VALUE;
    return ic->pb && !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL);
  }
  return false;
}

} // namespace ziv
