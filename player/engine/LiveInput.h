#pragma once
// Which inputs are live network sources, and what they get by default so that they play with
// as little delay as the source allows. Each default gives way to the host's own option of
// that name.
#include <string>
#include <vector>

#include "options/FFmpegOpt.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVInputFormat;

namespace ziv {

// True for an opened input read live from the network: UDP, RTP, RTSP, SRT, RTMP, a live
// HTTP stream (one that cannot seek and has no end, MJPEG over HTTP among them) and live HLS.
bool IsLiveNetworkInput(const AVFormatContext *ic);
// True for an input fetched in segments of seconds each (HLS, DASH).
bool IsSegmentedInput(const AVFormatContext *ic);

// Whether the address may be a live network input, before it is opened (an HTTP address
// may turn out to be a file).
bool MayBeLiveAddress(const char *url, const AVInputFormat *format);

// The options of the open: live HLS from its newest segment, and an end soon after its
// playlist stops changing. Adds to `options` only what the host did not give there, and
// returns the keys added, which no other format takes and which are not the host's to hear of.
std::vector<std::string> AddLiveOpenOptions(TDictionary &options);

// After the open, before the stream information is read: a short analysis of the stream.
// `host` holds the host's format options.
void ApplyLiveAnalysis(AVFormatContext *ic, const TDictionary &host);

// A video decoder that holds back no pictures. `host` holds the codec options for it.
void ApplyLiveDecoding(AVCodecContext *ctx, const TDictionary &host);

// A live input whose timestamps say nothing of when its pictures were taken (multipart JPEG
// over HTTP: the library makes them up from a guessed rate).
bool HasNoTimestamps(const AVFormatContext *ic);

} // namespace ziv
