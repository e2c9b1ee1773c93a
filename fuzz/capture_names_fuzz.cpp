// libFuzzer target: a capture input name as a user or an option string might give it, with
// device options. The first line is the input name; each further line is one "key=value"
// option. The name is split, its devices are looked up, and the "capture" input format opens
// it (the machine's devices are out of reach in the fuzz run: the test devices are what it
// finds). Built and run by scripts/fuzz capture-names.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "binding/AVCodecStubs.h"
#include "binding/AVDeviceStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"

namespace ziv {
namespace {

void DropLibraryLine(void *, int, const char *, va_list) {}

constexpr TLibraryKinds CaptureLibraries{lkAVUtil,  lkSWScale,  lkSWResample, lkAVCodec,
                                         lkAVFormat, lkAVFilter, lkAVDevice};
// How long one input may take to open and deliver; the fuzzer's own timeout is above it.
constexpr int64_t DeadlineMicroseconds = 3000000;

[[noreturn]] void Broken(const char *what, const std::string &detail) {
  std::fprintf(stderr, "capture_names_fuzz: %s: \"%s\"\n", what, detail.c_str());
  std::abort();
}

// The split keeps every byte of the name: put together again it is the name.
void CheckSplit(const std::string &input) {
  TCaptureName name;
  bool any = ParseCaptureName(input, name);
  if (any != (!name.Video.empty() || !name.Audio.empty())) Broken("result disagrees with parts", input);
  if (name.Video.find(":audio=") != std::string::npos) Broken("video name holds the separator", input);
  if (!any) return;
  std::string again = !name.Video.empty() || input.rfind("video=", 0) == 0
                          ? "video=" + name.Video +
                                (input.find(":audio=", 6) != std::string::npos ? ":audio=" + name.Audio : "")
                          : "audio=" + name.Audio;
  if (again != input) Broken("split loses bytes", input);
  TCaptureDevice device;
  // A device is found by its identity, its name or its label, and by nothing else.
  auto named = [](const TCaptureDevice &d, const std::string &asked) {
    return d.Id == asked || d.Name == asked || d.Label == asked;
  };
  if (!name.Video.empty() && FindCaptureDevice(ccVideo, name.Video, device) &&
      (!named(device, name.Video) || device.Category != ccVideo))
    Broken("video lookup found another device", input);
  if (!name.Audio.empty() && FindCaptureDevice(ccAudio, name.Audio, device) &&
      (!named(device, name.Audio) || device.Category != ccAudio))
    Broken("audio lookup found another device", input);
}

struct TDeadline {
  int64_t End;
};

int PastDeadline(void *opaque) { return av_gettime_relative() > static_cast<TDeadline *>(opaque)->End; }

void CheckOpen(const std::string &input, AVDictionary **options) {
  TCaptureName name;
  bool any = ParseCaptureName(input, name);
  AVFormatContext *c = avformat_alloc_context();
  if (!c) return;
  TDeadline deadline{av_gettime_relative() + DeadlineMicroseconds};
  c->interrupt_callback = {PastDeadline, &deadline};
  int ret = avformat_open_input(&c, input.c_str(), CaptureInputFormat(), options);
  if (ret < 0) {
    if (!any && ret != AVERROR(EINVAL)) Broken("a name without devices failed oddly", input);
    return; // the format freed the context
  }
  if (!any) Broken("a name without devices opened", input);
  int video = 0, audio = 0;
  for (unsigned i = 0; i < c->nb_streams; ++i) {
    AVCodecParameters *p = c->streams[i]->codecpar;
    video += p->codec_type == AVMEDIA_TYPE_VIDEO;
    audio += p->codec_type == AVMEDIA_TYPE_AUDIO;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0))
      Broken("a picture without a size", input);
  }
  if (video != !name.Video.empty() || audio != !name.Audio.empty() || c->nb_streams != unsigned(video + audio))
    Broken("streams do not match the devices asked for", input);
  AVPacket *packet = av_packet_alloc();
  for (int i = 0; packet && i < 2 && av_read_frame(c, packet) >= 0; ++i) {
    if (packet->stream_index < 0 || unsigned(packet->stream_index) >= c->nb_streams)
      Broken("packet of no stream", input);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&c);
}

// The picture size of the Test Pattern is the one video_size asks for, and a value that is no
// size is refused: the value cannot change anything else of the device.
void CheckAskedSize(const std::string &input, const std::string &videoSize) {
  TCaptureName name;
  if (!ParseCaptureName(input, name) || name.Video != TestPatternName || !name.Audio.empty()) return;
  if (videoSize.empty()) return; // the device's own size
  int width = 0, height = 0;
  bool valid = av_parse_video_size(&width, &height, videoSize.c_str()) >= 0;
  AVDictionary *options = nullptr;
  av_dict_set(&options, "video_size", videoSize.c_str(), 0);
  AVFormatContext *c = avformat_alloc_context();
  TDeadline deadline{av_gettime_relative() + DeadlineMicroseconds};
  c->interrupt_callback = {PastDeadline, &deadline};
  int ret = avformat_open_input(&c, input.c_str(), CaptureInputFormat(), &options);
  av_dict_free(&options);
  if (ret < 0) return;
  AVCodecParameters *p = c->nb_streams == 1 ? c->streams[0]->codecpar : nullptr;
  // The generator makes 4:2:0 pictures, whose sides it rounds down to even numbers.
  bool matches = valid && p && (p->width == width || p->width == (width & ~1)) &&
                 (p->height == height || p->height == (height & ~1));
  avformat_close_input(&c);
  if (!matches) Broken("the picture size is not the one asked for", videoSize);
}

} // namespace
} // namespace ziv

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ziv::TFFLoader &loader = ziv::FFLoader();
  loader.SetLibraryPath("");
  if (!loader.LoadLibs(ziv::CaptureLibraries)) {
    std::fprintf(stderr, "capture_names_fuzz: %s\n", loader.LastErrMsg().c_str());
    std::exit(1);
  }
  // The libraries stay mapped until the process ends, so what they keep in their globals is
  // not reported as leaked.
  for (int kind = 0; kind < ziv::LibraryKindCount; ++kind)
    if (ziv::CaptureLibraries.Contains(ziv::TLibraryKind(kind)))
      dlopen(ziv::LibraryModulePath(loader.Status(ziv::TLibraryKind(kind)).Handle).c_str(),
             RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  ziv::av_log_set_callback(ziv::DropLibraryLine);
  ziv::SetTestSourcesEnabled(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t line = text.find('\n');
  std::string input = text.substr(0, line);
  // The libraries take names as C strings.
  if (input.find('\0') != std::string::npos) return 0;
  ziv::CheckSplit(input);
  AVDictionary *options = nullptr;
  std::string videoSize;
  bool hasSize = false;
  while (line != std::string::npos) {
    size_t next = text.find('\n', line + 1);
    std::string pair = text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
    line = next;
    size_t equal = pair.find('=');
    if (equal == std::string::npos || pair.find('\0') != std::string::npos) continue;
    std::string key = pair.substr(0, equal), value = pair.substr(equal + 1);
    if (key == "video_size") videoSize = value, hasSize = true;
    ziv::av_dict_set(&options, key.c_str(), value.c_str(), 0);
  }
  ziv::CheckOpen(input, &options);
  ziv::av_dict_free(&options);
  if (hasSize) ziv::CheckAskedSize(input, videoSize);
  return 0;
}
