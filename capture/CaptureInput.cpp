#include "capture/CaptureInput.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "binding/AVUtilStubs.h"
#include "capture/CaptureOptions.h"
#include "capture/CaptureReader.h"
#include "capture/DeviceModes.h"
#include "capture/PipeWireInput.h"

namespace ziv {

namespace {

// How long one wait for the next packet lasts before the owner's interrupt is asked again.
constexpr int PollMilliseconds = 10;

class TCaptureSession {
public:
  explicit TCaptureSession(AVFormatContext *owner) : owner_(owner) {}
  ~TCaptureSession() {
    closing_ = true;
    readers_.clear(); // each joins its thread, then closes its device
  }
  int Open(const TCaptureName &name, const struct TCapturePriv &priv);
  int Read(AVPacket *packet);

private:
  int OpenDevice(TCaptureDevice device, const TCaptureOptions &options);
  int CheckCameraMode(const TCaptureDevice &device, const TCaptureOptions &options);
  int CheckScreen(const TCaptureDevice &device, const TCaptureOptions &options);

  AVFormatContext *owner_;
  TCaptureQueue queue_;
  std::atomic<bool> closing_{false};
  std::vector<std::unique_ptr<TCaptureReader>> readers_;
  size_t reportedDrops_ = 0;
};

// The format's private context; the first member is the class, as the option system wants.
// Every option is kept as its text and read by the input (CaptureOptions), after the device
// names were looked up.
struct TCapturePriv {
  const AVClass *Class;
  char *VideoSize;
  char *FrameRate;
  char *PixelFormat;
  char *SampleRate;
  char *Channels;
  char *GrabX, *GrabY;
  char *DrawMouse;
  TCaptureSession *Session;
};

constexpr int DecodingParam = AV_OPT_FLAG_DECODING_PARAM;
const AVOption CaptureOptions[] = {
    {"video_size", "size of the captured picture, e.g. 640x480", offsetof(TCapturePriv, VideoSize),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"framerate", "pictures per second", offsetof(TCapturePriv, FrameRate), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"pixel_format", "pixel format asked of the camera", offsetof(TCapturePriv, PixelFormat),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"sample_rate", "sound samples per second, 0 to 384000 (0: the device's)",
     offsetof(TCapturePriv, SampleRate), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"channels", "sound channels, 0 to 8 (0: the device's)", offsetof(TCapturePriv, Channels),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    // A region of the screen: its top left corner, with video_size its size.
    {"grab_x", "left edge of the screen region", offsetof(TCapturePriv, GrabX), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"grab_y", "top edge of the screen region", offsetof(TCapturePriv, GrabY), AV_OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {"draw_mouse", "show the mouse pointer on the screen, 0 or 1 (not given: the device's choice)",
     offsetof(TCapturePriv, DrawMouse), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DecodingParam, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

const char *ClassItemName(void *) { return CaptureFormatName; }

const AVClass CaptureClass = [] {
  AVClass c{};
  c.class_name = CaptureFormatName;
  c.item_name = ClassItemName;
  c.option = CaptureOptions;
  c.version = LIBAVUTIL_VERSION_INT;
  c.category = AV_CLASS_CATEGORY_DEVICE_INPUT;
  return c;
}();

// Options the device's own input format knows, under the names it knows them by. The test
// generators take theirs inside the generator description instead.
// False when the device does not know the option.
bool AddDeviceOption(AVDictionary **options, const AVInputFormat *format, const char *name,
                     const std::string &value) {
  if (value.empty() || !format || !format->priv_class) return false;
  const AVClass *cls = format->priv_class;
  if (!av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return false;
  av_dict_set(options, name, value.c_str(), 0);
  return true;
}

// The test devices mark each whole second of the wall clock, the picture with a white flash
// and the sound with a click, so that the offset between them can be measured in a recording.
// Each generator reads the wall clock once, with its first frame (the moment the capture
// reader anchors that device's timestamps to), and counts its own time from there: the marks
// fall on the same instant of the common clock, whatever the pacing of each device.
constexpr const char *SyncMarkClock = "if(eq(n,0),st(0,time(0)-t),ld(0))";
constexpr const char *SyncClickSeconds = "0.002";
constexpr const char *SyncClickLevel = "0.75";

// The generators' description is made of the numbers the options parse to, never of their
// text: a value such as "320x240:size=64x48" or "30,movie=..." must not reach the filter graph
// parser, where it would set other generator options or add filters. An option that is no size
// or rate fails the open with its name in the message.
int GeneratorDescription(const TCaptureDevice &device, const TCaptureOptions &options,
                         std::string &description, std::string &error) {
  if (device.Category == ccVideo) {
    std::string size = options.VideoSize.empty() ? "640x480" : options.VideoSize;
    std::string rate = options.FrameRate.empty() ? "30" : options.FrameRate;
    int width = 0, height = 0;
    AVRational frameRate{0, 1};
    if (av_parse_video_size(&width, &height, size.c_str()) < 0) {
      error = "invalid video_size \"" + size + "\"";
      return AVERROR(EINVAL);
    }
    if (av_parse_video_rate(&frameRate, rate.c_str()) < 0 || frameRate.num <= 0 || frameRate.den <= 0) {
      error = "invalid framerate \"" + rate + "\"";
      return AVERROR(EINVAL);
    }
    std::string interval = std::to_string(frameRate.den) + "/" + std::to_string(frameRate.num);
    // The sync mark: the top quarter turns white in the picture nearest each whole second.
    description = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                  ":rate=" + std::to_string(frameRate.num) + "/" + std::to_string(frameRate.den) +
                  ",realtime,drawbox=x=0:y=0:w=iw:h=ih/4:color=white:t=fill:enable='lt(mod(" +
                  SyncMarkClock + "+t+" + interval + "/2,1)," + interval + ")'";
    return 0;
  }
  int rate = options.SampleRate > 0 ? options.SampleRate : 48000;
  description = "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                ":samples_per_frame=" + std::to_string(std::max(rate / 100, 1));
  if (options.Channels > 1) description += ",aformat=channel_layouts=" + std::to_string(options.Channels) + "c";
  // The sync mark: a click at each whole second.
  description += std::string(",arealtime,aeval=exprs='val(ch)+if(lt(mod(") + SyncMarkClock + "+t,1)," +
                 SyncClickSeconds + ")," + SyncClickLevel + ",0)':c=same,aformat=sample_fmts=s16";
  return 0;
}

const char *Kind(const TCaptureDevice &device) { return device.Category == ccVideo ? "Video" : "Audio"; }

// A V4L2 driver given a mode it lacks quietly picks the nearest one. What was asked is
// checked against what the camera lists first, and a miss fails the open with what it offers.
int TCaptureSession::CheckCameraMode(const TCaptureDevice &device, const TCaptureOptions &options) {
  if (options.VideoSize.empty() && options.FrameRate.empty() && options.PixelFormat.empty()) return 0;
  std::vector<TVideoMode> modes;
  std::string error;
  if (!ListVideoModes(device, modes, error)) return 0; // the open itself says why it fails
  if (CheckVideoMode(device.Shown(), modes, options.VideoSize, options.FrameRate, options.PixelFormat, error))
    return 0;
  av_log(owner_, AV_LOG_ERROR, "Video device %s\n", error.c_str());
  return AVERROR(EINVAL);
}

// x11grab refuses a region off its screen with a bare EINVAL; this says where the screen ends.
// Asked only once it refused: a region that fits costs no second connection to the X server.
int TCaptureSession::CheckScreen(const TCaptureDevice &device, const TCaptureOptions &options) {
  if (options.GrabX < 0 && options.GrabY < 0 && options.VideoSize.empty()) return 0;
  std::vector<TVideoMode> modes;
  std::string error;
  if (!ListVideoModes(device, modes, error) || modes.empty() || modes[0].MaxWidth <= 0) return 0;
  if (CheckScreenRegion(options, modes[0].MaxWidth, modes[0].MaxHeight, error)) return 0;
  av_log(owner_, AV_LOG_ERROR, "Video device \"%s\": %s\n", device.Shown().c_str(), error.c_str());
  return AVERROR(EINVAL);
}

int TCaptureSession::OpenDevice(TCaptureDevice device, const TCaptureOptions &o) {
  AVDictionary *options = nullptr;
  if (device.Format == "lavfi") {
    std::string error;
    if (int ret = GeneratorDescription(device, o, device.Url, error); ret < 0) {
      av_log(owner_, AV_LOG_ERROR, "%s device \"%s\": %s\n", Kind(device), device.Shown().c_str(),
             error.c_str());
      return ret;
    }
  } else {
    const AVInputFormat *format = DeviceInputFormat(device.Format);
    if (device.Category == ccVideo && (device.Format == "video4linux2" || device.Format == PipeWireFormatName)) {
      if (int ret = CheckCameraMode(device, o); ret < 0) return ret;
    }
    if (device.Category == ccVideo) {
      AddDeviceOption(&options, format, "video_size", o.VideoSize);
      AddDeviceOption(&options, format, "framerate", o.FrameRate);
      AddDeviceOption(&options, format, "pixel_format", o.PixelFormat);
      AddDeviceOption(&options, format, "input_format", o.PixelFormat);
      // Screen options: a device without them (a camera) says so rather than ignore them.
      const std::pair<const char *, int> screen[] = {
          {"grab_x", o.GrabX}, {"grab_y", o.GrabY}, {"draw_mouse", o.DrawMouse}};
      for (const auto &[option, value] : screen) {
        if (value < 0) continue;
        if (!AddDeviceOption(&options, format, option, std::to_string(value)))
          av_log(owner_, AV_LOG_WARNING, "Video device \"%s\" has no option %s: ignored\n",
                 device.Shown().c_str(), option);
      }
    } else {
      if (o.SampleRate > 0) AddDeviceOption(&options, format, "sample_rate", std::to_string(o.SampleRate));
      if (o.Channels > 0) AddDeviceOption(&options, format, "channels", std::to_string(o.Channels));
    }
  }
  auto reader = std::make_unique<TCaptureReader>(device, owner_, queue_, closing_);
  int ret = reader->Open(&options, owner_->interrupt_callback);
  av_dict_free(&options);
  if (ret == AVERROR(EINVAL) && device.Format == "x11grab") CheckScreen(device, o);
  if (ret < 0) return ret;
  readers_.push_back(std::move(reader));
  return 0;
}

int TCaptureSession::Open(const TCaptureName &name, const TCapturePriv &priv) {
  // Every device named is looked up before an option is read or a device opened: a name that
  // is wrong is reported as such, whatever else is wrong.
  std::vector<TCaptureDevice> devices;
  const std::pair<TCaptureCategory, const std::string *> wanted[] = {{ccVideo, &name.Video},
                                                                     {ccAudio, &name.Audio}};
  for (const auto &[category, asked] : wanted) {
    if (asked->empty()) continue;
    TCaptureDevice device;
    if (!FindCaptureDevice(category, *asked, device)) {
      av_log(owner_, AV_LOG_ERROR, "%s device \"%s\" not found\n", category == ccVideo ? "Video" : "Audio",
             asked->c_str());
      return AVERROR(ENODEV);
    }
    devices.push_back(std::move(device));
  }
  TCaptureOptions options;
  std::string error;
  if (!ReadCaptureOptions({priv.VideoSize, priv.FrameRate, priv.PixelFormat, priv.SampleRate, priv.Channels,
                           priv.GrabX, priv.GrabY, priv.DrawMouse},
                          options, error)) {
    av_log(owner_, AV_LOG_ERROR, "Capture option %s\n", error.c_str());
    return AVERROR(EINVAL);
  }
  for (const TCaptureDevice &device : devices)
    if (int ret = OpenDevice(device, options); ret < 0) return ret;
  for (auto &reader : readers_) reader->Start();
  return 0;
}

int TCaptureSession::Read(AVPacket *packet) {
  for (;;) {
    TPacketPtr next;
    if (queue_.Pop(next, PollMilliseconds)) {
      av_packet_move_ref(packet, next.get());
      size_t dropped = queue_.Dropped();
      if (dropped > reportedDrops_) {
        av_log(owner_, AV_LOG_WARNING, "%zu captured packets dropped: the reader fell behind\n",
               dropped - reportedDrops_);
        reportedDrops_ = dropped;
      }
      return 0;
    }
    // A device that stopped ends the input once nothing of it is left; one that is still
    // running keeps the input alive on its own.
    if (queue_.EndedReaders() >= int(readers_.size())) {
      int code = queue_.LastEndCode();
      return code < 0 ? code : AVERROR_EOF;
    }
    const AVIOInterruptCB &interrupt = owner_->interrupt_callback;
    if (interrupt.callback && interrupt.callback(interrupt.opaque)) return AVERROR_EXIT;
  }
}

TCapturePriv *Priv(AVFormatContext *s) { return static_cast<TCapturePriv *>(s->priv_data); }

int ReadClose(AVFormatContext *s) {
  TCapturePriv *priv = Priv(s);
  std::unique_ptr<TCaptureSession> session(priv->Session);
  priv->Session = nullptr;
  return 0;
}

int ReadHeader(AVFormatContext *s) {
  TCaptureName name;
  if (!ParseCaptureName(s->url ? s->url : "", name)) {
    av_log(s, AV_LOG_ERROR,
           "Capture input \"%s\" names no device: use video=NAME, audio=NAME or "
           "video=NAME:audio=NAME\n",
           s->url ? s->url : "");
    return AVERROR(EINVAL);
  }
  auto session = std::make_unique<TCaptureSession>(s);
  int ret = session->Open(name, *Priv(s));
  if (ret < 0) return ret; // the session closes what it opened; no read_close follows
  Priv(s)->Session = session.release();
  return 0;
}

int ReadPacket(AVFormatContext *s, AVPacket *packet) {
  TCapturePriv *priv = Priv(s);
  return priv->Session ? priv->Session->Read(packet) : AVERROR(EINVAL);
}

const AVInputFormat CaptureFormat = [] {
  AVInputFormat f{};
  f.name = CaptureFormatName;
  f.long_name = "Lumacap capture devices";
  f.flags = AVFMT_NOFILE;
  f.priv_class = &CaptureClass;
  f.priv_data_size = sizeof(TCapturePriv);
  f.read_header = ReadHeader;
  f.read_packet = ReadPacket;
  f.read_close = ReadClose;
  return f;
}();

} // namespace

const AVInputFormat *CaptureInputFormat() { return &CaptureFormat; }

bool ParseCaptureName(const std::string &inputName, TCaptureName &name) {
  static const std::string VideoKey = "video=", AudioKey = "audio=", AudioSeparator = ":audio=";
  name = {};
  if (inputName.rfind(VideoKey, 0) == 0) {
    size_t split = inputName.find(AudioSeparator, VideoKey.size());
    name.Video = inputName.substr(VideoKey.size(), split - VideoKey.size());
    if (split != std::string::npos) name.Audio = inputName.substr(split + AudioSeparator.size());
  } else if (inputName.rfind(AudioKey, 0) == 0) {
    name.Audio = inputName.substr(AudioKey.size());
  }
  return !name.Video.empty() || !name.Audio.empty();
}

} // namespace ziv
