#pragma once
// The picture formats the PipeWire reader takes, in both tongues: the SPA pods it offers a
// node and reads back once a format is agreed, and the media libraries' pixel formats and
// packets the capture input hands on.
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct spa_buffer;

namespace ziv {

// What the options ask; 0 or none where they ask nothing.
struct TPwModeRequest {
  int Width = 0, Height = 0;
  AVRational Rate{0, 1};
  // The pixel format asked (AV_PIX_FMT_NONE: any of those offered); Compressed for MJPEG.
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  bool Compressed = false;
  bool Any() const { return Width == 0 && Rate.num == 0 && PixelFormat == AV_PIX_FMT_NONE && !Compressed; }
};

// FFmpeg's pixel format of a raw PipeWire format the reader takes (SPA_VIDEO_FORMAT_*);
// AV_PIX_FMT_NONE for those it does not, so that what a node is said to offer can be read.
AVPixelFormat ReadablePixelFormat(uint32_t spaVideoFormat);

// The names the pixel_format option takes: FFmpeg's pixel format names of the raw formats,
// and "mjpeg".
inline constexpr const char *CompressedFormatName = "mjpeg";
// Reads the options' texts; false with `error` naming the option and its value.
bool ParsePwModeRequest(const std::string &size, const std::string &rate, const std::string &pixelFormat,
                        TPwModeRequest &request, std::string &error);
// The request as a message names it, e.g. "640x480, 30 fps, yuyv422".
std::string DescribeRequest(const TPwModeRequest &request);

// The EnumFormat pods offered to a node: one of raw formats, one of MJPEG, as the request
// allows. The builder's buffer must outlive the pods.
std::vector<const spa_pod *> BuildEnumFormats(spa_pod_builder &builder, const TPwModeRequest &request);
// True when a pod the node enumerates meets one of the pods offered.
bool FormatsMeet(const spa_pod *nodeFormat, const std::vector<const spa_pod *> &offered);

// A format agreed with the node.
struct TPwVideoFormat {
  bool Compressed = false; // MJPEG; raw otherwise
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  int Width = 0, Height = 0;
  AVRational Rate{0, 1}; // 0/1 when the node gives pictures as they change (a screen)
};
// False when the pod is no video format this reader takes.
bool ParseVideoFormat(const spa_pod *format, TPwVideoFormat &video);

// The Buffers and Meta params that go with an agreed format: shared memory of room for a
// picture, the header that carries each picture's capture time, and the crop that tells the
// size of a window being cast.
std::vector<const spa_pod *> BuildBufferParams(spa_pod_builder &builder, const TPwVideoFormat &format);

// Copies the picture of one buffer into `packet`: a wrapped AVFrame of its own for a raw
// format, the compressed bytes for MJPEG; `pts` stamps both. The buffer can go back at once.
// A negative code when the buffer holds no whole picture of the format.
int PictureFromBuffer(const spa_buffer &buffer, const TPwVideoFormat &format, int64_t pts, AVPacket *packet);

} // namespace ziv
