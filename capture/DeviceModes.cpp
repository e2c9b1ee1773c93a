// What cameras (V4L2 and PipeWire), the screen and the test generators can deliver, and the check of a requested
// mode against it. A V4L2 driver given a size or rate it lacks quietly picks the nearest one;
// a user who asked for 1920x1080 at 60/s should hear that the camera cannot, and what it can.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "capture/DeviceModes.h"
#include "capture/PipeWireInput.h"
#include "capture/PipeWireModes.h"

namespace ziv {

namespace {

// The camera formats people meet, under the names the media libraries give them; others keep
// their four letters.
std::string PixelFormatName(uint32_t fourcc) {
  // Both JPEG codes give "mjpeg", so a request for that name, which CheckVideoMode compares as
  // text, matches a camera that reports either.
  switch (fourcc) {
  case V4L2_PIX_FMT_YUYV: return "yuyv422";
  case V4L2_PIX_FMT_UYVY: return "uyvy422";
  case V4L2_PIX_FMT_MJPEG: return "mjpeg";
  case V4L2_PIX_FMT_JPEG: return "mjpeg";
  case V4L2_PIX_FMT_H264: return "h264";
  case V4L2_PIX_FMT_NV12: return "nv12";
  case V4L2_PIX_FMT_NV21: return "nv21";
  case V4L2_PIX_FMT_YUV420: return "yuv420p";
  case V4L2_PIX_FMT_YUV422P: return "yuv422p";
  case V4L2_PIX_FMT_RGB24: return "rgb24";
  case V4L2_PIX_FMT_BGR24: return "bgr24";
  case V4L2_PIX_FMT_GREY: return "gray";
  default: break;
  }
  // A fourcc holds its first letter in the lowest byte: 0x2036315A is read as 5A, 31, 36, 20 and
  // becomes "Z16 ", trailing space included. Bytes outside printable ASCII turn into '?', which
  // keeps the name fit for an error text.
  char text[5];
  for (int i = 0; i < 4; ++i) {
    char c = char((fourcc >> (8 * i)) & 0xff);
    text[i] = (c >= 32 && c < 127) ? c : '?';
  }
  text[4] = 0;
  return text;
}

// Repeats a call that a signal interrupted. The enumeration loops below take any failure as the
// end of the list, so without this a signal could cut a camera's modes short.
int Ioctl(int fd, unsigned long request, void *arg) {
  int ret;
  do ret = ::ioctl(fd, request, arg);
  while (ret < 0 && errno == EINTR);
  return ret;
}

// V4L2 lists the time between frames, so each fraction is turned over: 1/30 s gives 30, 1001/30000
// s gives about 29.97. An empty result, when the driver lists no intervals, is read by RateFits as
// any rate.
std::vector<double> FrameRates(int fd, uint32_t fourcc, uint32_t width, uint32_t height) {
  std::vector<double> rates;
  v4l2_frmivalenum interval{};
  interval.pixel_format = fourcc;
  interval.width = width;
  interval.height = height;
  for (interval.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      // The numerator becomes the divisor, so a zero one is left out.
      if (interval.discrete.numerator > 0)
        rates.push_back(double(interval.discrete.denominator) / interval.discrete.numerator);
    } else {
      // A continuous range: its two ends are what a list can show.
      const v4l2_fract &fastest = interval.stepwise.min, &slowest = interval.stepwise.max;
      // The shortest interval is the highest rate: a range from 1/60 s to 1/5 s is listed as 60
      // and 5.
      if (fastest.numerator > 0) rates.push_back(double(fastest.denominator) / fastest.numerator);
      if (slowest.numerator > 0) rates.push_back(double(slowest.denominator) / slowest.numerator);
      // V4L2 describes a whole range in one entry, so there is no next index to ask for.
      break;
    }
  }
  // Sorting through reverse iterators puts the highest rate first. It must precede unique, which
  // removes only neighbours that are equal.
  std::sort(rates.rbegin(), rates.rend());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

// Fails only when the device cannot be opened. A driver that enumerates nothing still gives true
// with no modes added, and CheckVideoMode then lets any well-formed request through.
bool ListCameraModes(const std::string &path, std::vector<TVideoMode> &modes, std::string &error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  v4l2_fmtdesc format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (format.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
    std::string name = PixelFormatName(format.pixelformat);
    v4l2_frmsizeenum size{};
    size.pixel_format = format.pixelformat;
    // A format for which the driver lists no sizes adds no mode.
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      TVideoMode mode;
      mode.PixelFormat = name;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        mode.Width = mode.MaxWidth = int(size.discrete.width);
        mode.Height = mode.MaxHeight = int(size.discrete.height);
        mode.Rates = FrameRates(fd, format.pixelformat, size.discrete.width, size.discrete.height);
      } else {
        // Width and Height stay 0, which is how SizeFits recognises a range. The rates are those
        // of the largest size and stand for the whole range.
        mode.MaxWidth = int(size.stepwise.max_width);
        mode.MaxHeight = int(size.stepwise.max_height);
        mode.Rates = FrameRates(fd, format.pixelformat, size.stepwise.max_width,
                                size.stepwise.max_height);
        modes.push_back(mode);
        break;
      }
      modes.push_back(mode);
    }
  }
  ::close(fd);
  return true;
}

// The screen gives any region of itself at any rate; its size is what x11grab reports.
bool ListScreenModes(const TCaptureDevice &device, std::vector<TVideoMode> &modes, std::string &error) {
  AVFormatContext *context = nullptr;
  const AVInputFormat *format = av_find_input_format(device.Format.c_str());
  if (!format) {
    error = "the media libraries have no " + device.Format + " input";
    return false;
  }
  // Opening the screen is how its size is learned. On failure the library leaves no context
  // behind, so the error path has nothing to close.
  int ret = avformat_open_input(&context, device.Url.c_str(), format, nullptr);
  if (ret < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, text, sizeof text);
    error = device.Name + ": " + text;
    return false;
  }
  TVideoMode mode;
  // Stands when the stream reports no pixel format, which codecpar marks with -1. Likewise,
  // without a stream the maximum stays 0, meaning no bound.
  mode.PixelFormat = "bgr0";
  if (context->nb_streams > 0) {
    const AVCodecParameters *par = context->streams[0]->codecpar;
    mode.MaxWidth = par->width;
    mode.MaxHeight = par->height;
    if (par->format >= 0)
      if (const char *name = av_get_pix_fmt_name(AVPixelFormat(par->format))) mode.PixelFormat = name;
  }
  avformat_close_input(&context);
  modes.push_back(mode);
  return true;
}

// The tolerance is half a percent of the larger rate, so 29.97 and 30 are the same (0.03 against
// 0.15) while 24 and 25 are not (1 against 0.125).
bool SameRate(double a, double b) { return std::fabs(a - b) <= 0.005 * std::max(a, b); }

std::string RateText(double rate) {
  char text[32];
  // Near-whole rates lose their decimals: 30 prints as "30", 29.97 as "29.97" and 7.5 as "7.50".
  if (std::fabs(rate - std::round(rate)) < 0.005) std::snprintf(text, sizeof text, "%.0f", rate);
  else std::snprintf(text, sizeof text, "%.2f", rate);
  return text;
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Every mode, semicolon-separated, for an error text.
std::string Offered(const std::vector<TVideoMode> &modes) {
  std::string text;
  for (const TVideoMode &mode : modes) text += (text.empty() ? "" : "; ") + DescribeVideoMode(mode);
  return text;
}

// An exact mode must match both sides; a range takes anything up to its maximum, so 1280x720 fits
// one of 1920x1080. A maximum of 0 leaves that side unbounded.
bool SizeFits(const TVideoMode &mode, int width, int height) {
  if (mode.Width > 0) return mode.Width == width && mode.Height == height;
  return (mode.MaxWidth <= 0 || width <= mode.MaxWidth) && (mode.MaxHeight <= 0 || height <= mode.MaxHeight);
}

bool RateFits(const TVideoMode &mode, double rate) {
  if (mode.Rates.empty()) return true;
  return std::any_of(mode.Rates.begin(), mode.Rates.end(), [&](double r) { return SameRate(r, rate); });
}

} // namespace

// A mode with nothing filled in, as a generator has, reads "any size at any rate".
std::string DescribeVideoMode(const TVideoMode &mode) {
  std::string text = mode.PixelFormat.empty() ? std::string() : mode.PixelFormat + " ";
  if (mode.Width > 0) text += SizeText(mode.Width, mode.Height);
  else if (mode.MaxWidth > 0) text += "up to " + SizeText(mode.MaxWidth, mode.MaxHeight);
  else text += "any size";
  if (mode.Rates.empty()) return text + " at any rate";
  text += " at ";
  for (size_t i = 0; i < mode.Rates.size(); ++i) text += (i ? ", " : "") + RateText(mode.Rates[i]);
  return text + "/s";
}

// The list is emptied first, so results never mix with an earlier device's. Callers must look at
// the return value: an empty list alone means "cannot be checked" to CheckVideoMode, not failure.
bool ListVideoModes(const TCaptureDevice &device, std::vector<TVideoMode> &modes, std::string &error) {
  modes.clear();
  if (device.Category != ccVideo) {
    error = "\"" + device.Name + "\" is no video device";
    return false;
  }
  if (device.Format == "video4linux2") return ListCameraModes(device.Url, modes, error);
  if (device.Format == "x11grab") return ListScreenModes(device, modes, error);
  if (device.Format == PipeWireFormatName) return ListPipeWireModes(device, modes, error);
  // A generator makes any size at any rate, in whatever format the graph settles on.
  modes.push_back({"", 0, 0, 0, 0, {}});
  return true;
}

// The device is not opened or asked; apart from the native values, the answer is the same for
// every device.
TAudioModes ListAudioModes(const TCaptureDevice &device) {
  TAudioModes modes;
  // The sound server and ALSA's plug layer convert to what is asked; the test tone is made.
  modes.SampleRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
  modes.Channels = {1, 2};
  if (device.Format == "lavfi") {
    modes.NativeRate = 48000;
    modes.NativeChannels = 1;
  }
  return modes;
}

// Narrows the modes by format, then size, then rate, and each refusal lists what survived the
// earlier steps. With "yuyv422 640x480 at 30/s" and "mjpeg 1280x720 at 30/s", asking for mjpeg,
// 1280x720 and 60 passes the first two steps and fails the third, and the text offers only the
// mjpeg mode.
bool CheckVideoMode(const std::string &deviceName, const std::vector<TVideoMode> &modes,
                    const std::string &size, const std::string &rate,
                    const std::string &pixelFormat, std::string &error) {
  int width = 0, height = 0;
  // Size and rate are parsed before the empty-list exit below, so a malformed value is refused
  // even for a device that lists nothing.
  if (!size.empty() && av_parse_video_size(&width, &height, size.c_str()) < 0) {
    error = "invalid video_size \"" + size + "\"";
    return false;
  }
  AVRational asked{0, 1};
  if (!rate.empty() && (av_parse_video_rate(&asked, rate.c_str()) < 0 || asked.num <= 0 || asked.den <= 0)) {
    error = "invalid framerate \"" + rate + "\"";
    return false;
  }
  // A device that lists nothing cannot be checked; it gets what was asked.
  if (modes.empty()) return true;
  std::vector<TVideoMode> left;
  for (const TVideoMode &mode : modes)
    if (pixelFormat.empty() || mode.PixelFormat == pixelFormat) left.push_back(mode);
  std::string device = "\"" + deviceName + "\"";
  if (left.empty()) {
    error = device + " does not deliver " + pixelFormat + "; it offers " + Offered(modes);
    return false;
  }
  std::string what = pixelFormat.empty() ? std::string() : " in " + pixelFormat;
  if (!size.empty()) {
    std::vector<TVideoMode> sized;
    for (const TVideoMode &mode : left)
      if (SizeFits(mode, width, height)) sized.push_back(mode);
    if (sized.empty()) {
      error = device + " has no size " + SizeText(width, height) + what + "; it offers " + Offered(left);
      return false;
    }
    left = std::move(sized);
  }
  if (!rate.empty()) {
    // A request of 30000/1001 becomes about 29.97 here and, through SameRate, also matches a
    // listed 30.
    double r = double(asked.num) / asked.den;
    if (std::none_of(left.begin(), left.end(), [&](const TVideoMode &m) { return RateFits(m, r); })) {
      std::string at = size.empty() ? what : " at " + SizeText(width, height) + what;
      error = device + " cannot give " + RateText(r) + " pictures per second" + at + "; it offers " +
              Offered(left);
      return false;
    }
  }
  return true;
}

} // namespace ziv
