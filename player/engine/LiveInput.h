#pragma once
// Which inputs are live network sources, and what they get by default so that they play with
// as little delay as the source allows.
#include <string>

struct AVFormatContext;
struct AVInputFormat;

namespace ziv {

// True for an opened input read live from the network: UDP, RTP, RTSP, SRT, RTMP, a live
// HTTP stream (one that cannot seek, MJPEG over HTTP among them) and live HLS.
bool IsLiveNetworkInput(const AVFormatContext *ic);

} // namespace ziv
