// libFuzzer target: bytes opened as media, the way the player opens an input and describes it.
// The bytes are read through an I/O context of our own; the input is probed and its stream
// information found with the per-stream codec options of the project's option code; the
// inspection component describes it (summary and the full information text); then a bounded
// number of packets is decoded with decoders opened through the project's per-stream option
// filter. Built and run by scripts/fuzz media.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "binding/AVCodecStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "inspect/FFDecode.h"
#include "options/FFmpegOpt.h"

namespace ziv {
namespace {

void DropLibraryLine(void *, int, const char *, va_list) {}

constexpr TLibraryKinds MediaLibraries{lkAVUtil, lkSWScale, lkSWResample, lkAVCodec, lkAVFormat,
                                       lkAVFilter, lkCRT};
constexpr int MaxPackets = 200;
constexpr size_t IoBufferSize = 4096;

[[noreturn]] void Broken(const char *what) {
  std::fprintf(stderr, "media_fuzz: %s\n", what);
  std::abort();
}

// The bytes as a seekable file.
struct TMemoryInput {
  const uint8_t *Data;
  size_t Size;
  size_t Position = 0;
};

int ReadMemory(void *opaque, uint8_t *buffer, int size) {
  TMemoryInput &in = *static_cast<TMemoryInput *>(opaque);
  size_t left = in.Size - in.Position;
  if (left == 0) return AVERROR_EOF;
  size_t n = std::min(left, size_t(size));
  std::memcpy(buffer, in.Data + in.Position, n);
  in.Position += n;
  return int(n);
}

int64_t SeekMemory(void *opaque, int64_t offset, int whence) {
  TMemoryInput &in = *static_cast<TMemoryInput *>(opaque);
  if (whence == AVSEEK_SIZE) return int64_t(in.Size);
  int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? int64_t(in.Position)
               : (whence & ~AVSEEK_FORCE) == SEEK_END ? int64_t(in.Size)
                                                       : 0;
  int64_t target = base + offset;
  if (target < 0 || target > int64_t(in.Size)) return AVERROR(EINVAL);
  in.Position = size_t(target);
  return target;
}

struct TIoDeleter {
  void operator()(AVIOContext *io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct TInputDeleter {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct TCodecDeleter {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct TFrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct TPacketDeleter {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using TIoPtr = std::unique_ptr<AVIOContext, TIoDeleter>;
using TInputPtr = std::unique_ptr<AVFormatContext, TInputDeleter>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecDeleter>;

// Codec options as a user's option string leaves them: some for every stream, some for one
// kind of stream only, so that the per-stream filter has work to do.
TDictionary CodecOptions() {
  TDictionary options;
  av_dict_set(options.Ref(), "threads", "1", 0);
  av_dict_set(options.Ref(), "max_pixels", "4194304", 0);
  av_dict_set(options.Ref(), "skip_loop_filter:v", "all", 0);
  av_dict_set(options.Ref(), "drc_scale:a", "0", 0);
  av_dict_set(options.Ref(), "sub_charenc:s", "UTF-8", 0);
  return options;
}

void Drain(AVCodecContext *codec, AVFrame *frame) {
  while (avcodec_receive_frame(codec, frame) >= 0) av_frame_unref(frame);
}

void DecodeSome(AVFormatContext *ic, const TDictionary &codecOptions) {
  std::vector<TCodecPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams && i < 16; ++i) {
    AVStream *st = ic->streams[i];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    TCodecPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), st->codecpar) < 0) continue;
    context->pkt_timebase = st->time_base;
    TDictionary options;
    try {
      options = FilterCodecOptions(codecOptions.Get(), st->codecpar->codec_id, ic, st, codec);
    } catch (const EStreamSpecifierError &) {
      Broken("the fixed stream specifiers were refused");
    }
    if (avcodec_open2(context.get(), codec, options.Ref()) < 0) continue;
    decoders[i] = std::move(context);
  }
  std::unique_ptr<AVPacket, TPacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, TFrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return;
  for (int n = 0; n < MaxPackets && av_read_frame(ic, packet.get()) >= 0; ++n) {
    if (packet->stream_index < 0 || unsigned(packet->stream_index) >= ic->nb_streams)
      Broken("a packet of no stream");
    AVCodecContext *codec = decoders[size_t(packet->stream_index)].get();
    if (codec && codec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      AVSubtitle subtitle;
      int got = 0;
      if (avcodec_decode_subtitle2(codec, &subtitle, &got, packet.get()) >= 0 && got)
        avsubtitle_free(&subtitle);
    } else if (codec && avcodec_send_packet(codec, packet.get()) >= 0) {
      Drain(codec, frame.get());
    }
    av_packet_unref(packet.get());
  }
  for (TCodecPtr &codec : decoders)
    if (codec && codec->codec_type != AVMEDIA_TYPE_SUBTITLE && avcodec_send_packet(codec.get(), nullptr) >= 0)
      Drain(codec.get(), frame.get());
}

void OpenAndDescribe(const uint8_t *data, size_t size) {
  TMemoryInput memory{data, size};
  auto *buffer = static_cast<unsigned char *>(av_malloc(IoBufferSize));
  if (!buffer) return;
  TIoPtr io(avio_alloc_context(buffer, int(IoBufferSize), 0, &memory, ReadMemory, nullptr, SeekMemory));
  if (!io) {
    av_freep(&buffer);
    return;
  }
  AVFormatContext *opened = avformat_alloc_context();
  if (!opened) return;
  opened->pb = io.get();
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  TDictionary formatOptions;
  // Nothing but these bytes is read: no further files or network addresses a playlist or
  // reference inside them might name.
  av_dict_set(formatOptions.Ref(), "protocol_whitelist", "none", 0);
  if (avformat_open_input(&opened, "fuzz", nullptr, formatOptions.Ref()) < 0) return; // freed
  TInputPtr input(opened);
  TDictionary codecOptions = CodecOptions();
  {
    TStreamOptions perStream;
    try {
      perStream = StreamInfoOptions(input.get(), codecOptions.Get());
    } catch (const EStreamSpecifierError &) {
      Broken("the fixed stream specifiers were refused");
    }
    if (perStream.Data() && perStream.Count() != input->nb_streams) Broken("options for another stream count");
    if (avformat_find_stream_info(input.get(), perStream.Data()) < 0) return;
  }
  TFFDecoder decoder;
  decoder.AttachContext(input.get());
  if (decoder.StreamCount() != int(input->nb_streams)) Broken("the summary miscounts the streams");
  if (decoder.AudioStreamCount() + decoder.VideoStreamCount() + decoder.SubtitleStreamCount() >
      decoder.StreamCount())
    Broken("more streams of each kind than streams");
  std::string text = decoder.FileInfoText();
  if (text.empty() || text.back() != '\n') Broken("no information text");
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    double rotation = StreamRotation(input->streams[i]);
    if (!(rotation >= -0.9 && rotation < 359.1)) Broken("rotation out of range");
  }
  decoder.AttachContext(nullptr);
  DecodeSome(input.get(), codecOptions);
}

} // namespace
} // namespace ziv

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ziv::TFFLoader &loader = ziv::FFLoader();
  loader.SetLibraryPath("");
  if (!loader.LoadLibs(ziv::MediaLibraries)) {
    std::fprintf(stderr, "media_fuzz: %s\n", loader.LastErrMsg().c_str());
    std::exit(1);
  }
  // The libraries stay mapped until the process ends, so what they keep in their globals is
  // not reported as leaked.
  for (int kind = 0; kind < ziv::LibraryKindCount; ++kind)
    if (ziv::MediaLibraries.Contains(ziv::TLibraryKind(kind)))
      dlopen(ziv::LibraryModulePath(loader.Status(ziv::TLibraryKind(kind)).Handle).c_str(),
             RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  ziv::av_log_set_callback(ziv::DropLibraryLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ziv::OpenAndDescribe(data, size);
  return 0;
}
