#include "capture/PipeWireInput.h"

#include <unistd.h>

#include <cstddef>
#include <memory>

extern "C" {
#include <libavutil/opt.h>
}

#include "binding/AVUtilStubs.h"
#include "capture/CameraPortal.h"
#include "capture/PipeWireStream.h"
#include "capture/ScreenCastPortal.h"

namespace ziv {

namespace {

constexpr AVRational Microseconds{1, 1000000};
constexpr const char *ScreenRole = "Screen";
constexpr const char *CameraRole = "Camera";
// Pictures skipped are reported at most this often, in microseconds: a reader that keeps
// falling a little behind would otherwise write a line per picture.
constexpr int64_t DropReportInterval = 1000000;

// A file descriptor of the input's own.
class TOwnedFd {
public:
  TOwnedFd() = default;
  ~TOwnedFd() { Reset(-1); }
  TOwnedFd(const TOwnedFd &) = delete;
  TOwnedFd &operator=(const TOwnedFd &) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// What stays open while the input is: the screen cast (or the Camera portal's remote) first, so
// that it ends after the stream that reads its node.
class TPipeWireInput {
public:
  explicit TPipeWireInput(AVFormatContext *s) : owner_(s), stream_(s) {}
  int Open(const struct TPipeWirePriv &priv);
  int Read(AVPacket *packet);

private:
  int OpenScreenCast(int drawMouse, TPwStreamRequest &request);
  int AddStream();

  AVFormatContext *owner_;
  std::unique_ptr<TScreenCast> cast_;
  TOwnedFd cameraRemote_;
  TPipeWireStream stream_;
  size_t reportedDrops_ = 0;
  int64_t lastReport_ = 0;
};

// The format's private context; the first member is the class, as the option system wants.
struct TPipeWirePriv {
  const AVClass *Class;
  char *VideoSize;
  char *FrameRate;
  char *PixelFormat;
  int DrawMouse;
  TPipeWireInput *Input;
};

constexpr int DecodingParam = AV_OPT_FLAG_DECODING_PARAM;
const AVOption Options[] = {
    {"video_size", "size of the pictures asked of the node, e.g. 640x480", offsetof(TPipeWirePriv, VideoSize),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"framerate", "pictures per second asked of the node", offsetof(TPipeWirePriv, FrameRate),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"pixel_format", "bgr0, rgb0, bgra, yuyv422, nv12, yuv420p or mjpeg (not given: what the node offers)",
     offsetof(TPipeWirePriv, PixelFormat), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"draw_mouse", "the screen cast draws the pointer into the pictures, 0 or 1 (-1: the portal's choice)",
     offsetof(TPipeWirePriv, DrawMouse), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 1, DecodingParam, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

const char *ClassItemName(void *) { return PipeWireFormatName; }

const AVClass Class = [] {
  AVClass c{};
  c.class_name = PipeWireFormatName;
  c.item_name = ClassItemName;
  c.option = Options;
  c.version = LIBAVUTIL_VERSION_INT;
  c.category = AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT;
  return c;
}();

std::string Text(const char *option) { return option ? option : ""; }

int TPipeWireInput::OpenScreenCast(int drawMouse, TPwStreamRequest &request) {
  TScreenCastRequest ask;
  ask.DrawMouse = drawMouse;
  std::string error;
  int ret = StartScreenCast(ask, owner_->interrupt_callback, cast_, error);
  if (ret < 0 || !cast_) {
    av_log(owner_, AV_LOG_ERROR, "Screen cast: %s\n", error.c_str());
    return ret < 0 ? ret : AVERROR(EIO);
  }
  request.RemoteFd = cast_->RemoteFd();
  request.NodeId = cast_->NodeId();
  request.Role = ScreenRole;
  return 0;
}

int TPipeWireInput::Open(const TPipeWirePriv &priv) {
  TPwStreamRequest request;
  std::string error;
  if (!ParsePwModeRequest(Text(priv.VideoSize), Text(priv.FrameRate), Text(priv.PixelFormat), request.Mode,
                          error)) {
    av_log(owner_, AV_LOG_ERROR, "PipeWire option %s\n", error.c_str());
    return AVERROR(EINVAL);
  }
  std::string url = owner_->url ? owner_->url : "";
  if (url == ScreenCastUrl) {
    if (int ret = OpenScreenCast(priv.DrawMouse, request); ret < 0) return ret;
  } else if (url.empty()) {
    av_log(owner_, AV_LOG_ERROR, "The PipeWire input names no node: give its node.name, serial or id\n");
    return AVERROR(EINVAL);
  } else {
    // Inside a sandbox the cameras are those of the Camera portal's remote, looked up there
    // by name as on the user's PipeWire.
    if (InsideSandbox()) {
      int fd = -1;
      if (int ret = OpenCameraPortalRemote(owner_->interrupt_callback, fd, error); ret < 0) {
        if (ret != AVERROR_EXIT) av_log(owner_, AV_LOG_ERROR, "Camera portal: %s\n", error.c_str());
        return ret;
      }
      cameraRemote_.Reset(fd);
      request.RemoteFd = fd;
    }
    request.Target = url;
    request.Role = CameraRole;
  }
  if (int ret = stream_.Open(request, owner_->interrupt_callback, error); ret < 0) {
    if (ret != AVERROR_EXIT) av_log(owner_, AV_LOG_ERROR, "%s\n", error.c_str());
    return ret;
  }
  return AddStream();
}

int TPipeWireInput::AddStream() {
  TPwVideoFormat format = stream_.FirstFormat();
  AVStream *stream = avformat_new_stream(owner_, nullptr);
  if (!stream) return AVERROR(ENOMEM);
  AVCodecParameters *par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  // Raw pictures travel as frames of their own, so that one of a new size (a window being cast
  // that was resized) flows on as it is.
  par->codec_id = format.Compressed ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_WRAPPED_AVFRAME;
  par->format = format.Compressed ? AV_PIX_FMT_NONE : format.PixelFormat;
  par->width = format.Width;
  par->height = format.Height;
  // The pictures' times are the wall clock's, in microseconds.
  stream->time_base = Microseconds;
  stream->pts_wrap_bits = 64;
  if (format.Rate.num > 0) stream->avg_frame_rate = stream->r_frame_rate = format.Rate;
  return 0;
}

int TPipeWireInput::Read(AVPacket *packet) {
  std::string error;
  int ret = stream_.Read(packet, owner_->interrupt_callback, error);
  if (ret < 0) {
    if (ret != AVERROR_EXIT) av_log(owner_, AV_LOG_ERROR, "%s\n", error.c_str());
    return ret;
  }
  packet->stream_index = 0;
  size_t dropped = stream_.Dropped();
  int64_t now = av_gettime_relative();
  if (dropped > reportedDrops_ && (reportedDrops_ == 0 || now - lastReport_ >= DropReportInterval)) {
    av_log(owner_, AV_LOG_WARNING, "%zu pictures of %s skipped: the reader fell behind or the node burst\n",
           dropped - reportedDrops_, stream_.NodeName().c_str());
    reportedDrops_ = dropped;
    lastReport_ = now;
  }
  return 0;
}

TPipeWirePriv *Priv(AVFormatContext *s) { return static_cast<TPipeWirePriv *>(s->priv_data); }

int ReadHeader(AVFormatContext *s) {
  auto input = std::make_unique<TPipeWireInput>(s);
  if (int ret = input->Open(*Priv(s)); ret < 0) return ret; // no read_close follows a failed open
  Priv(s)->Input = input.release();
  return 0;
}

int ReadPacket(AVFormatContext *s, AVPacket *packet) {
  TPipeWireInput *input = Priv(s)->Input;
  return input ? input->Read(packet) : AVERROR(EINVAL);
}

int ReadClose(AVFormatContext *s) {
  std::unique_ptr<TPipeWireInput> input(Priv(s)->Input);
  Priv(s)->Input = nullptr;
  return 0;
}

const AVInputFormat Format = [] {
  AVInputFormat f{};
  f.name = PipeWireFormatName;
  f.long_name = "PipeWire video node";
  f.flags = AVFMT_NOFILE;
  f.priv_class = &Class;
  f.priv_data_size = sizeof(TPipeWirePriv);
  f.read_header = ReadHeader;
  f.read_packet = ReadPacket;
  f.read_close = ReadClose;
  return f;
}();

} // namespace

const AVInputFormat *PipeWireInputFormat() { return &Format; }

} // namespace ziv
