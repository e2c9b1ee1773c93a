// inspector FILE [FORMAT]: prints what the media libraries see in a file (its format, length,
// streams and metadata), the way Lumacap's viewer describes an input it opens.
//
// TFFDecoder describes an input that is already open; opening it is the host's part. Every
// media-library function used here (avformat_open_input, ...) is the component set's entry
// of that name in namespace ziv, filled when the libraries are loaded at run time: nothing
// links FFmpeg at build time.
#include <cstdio>
#include <memory>
#include <string>

#include "binding/FFLoad.h"
#include "inspect/FFDecode.h"
#include "log/FFLog.h"
#include "options/FFmpegOpt.h"

namespace {

// The open input has one owner, which closes it on every way out.
struct CloseInput {
  void operator()(AVFormatContext *context) const { ziv::avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, CloseInput>;

int Inspect(int argc, char **argv) {
  // Load the libraries the inspection needs; "" searches the system's library folders.
  ziv::TFFLoader &loader = ziv::FFLoader();
  loader.SetLibraryPath("");
  if (!loader.LoadLibs(ziv::DecoderLibraries)) {
    std::fprintf(stderr, "inspector: %s\n", loader.LastErrMsg().c_str());
    return 1;
  }

  // Open the input and read enough of it to know its streams.
  const AVInputFormat *format = nullptr;
  if (argc > 2 && !(format = ziv::av_find_input_format(argv[2]))) {
    std::fprintf(stderr, "inspector: no input format \"%s\"\n", argv[2]);
    return 1;
  }
  AVFormatContext *opened = nullptr;
  int result = ziv::avformat_open_input(&opened, ziv::FileNameToLibrary(argv[1]), format, nullptr);
  if (result < 0) {
    // ErrorText turns a library's error code into words.
    std::fprintf(stderr, "inspector: %s\n", ziv::ErrorText(argv[1], result).c_str());
    return 1;
  }
  Input input(opened);
  if ((result = ziv::avformat_find_stream_info(input.get(), nullptr)) < 0) {
    std::fprintf(stderr, "inspector: %s\n", ziv::ErrorText(argv[1], result).c_str());
    return 1;
  }

  // Describe it: the whole text, then a few of the figures the component keeps.
  ziv::TFFDecoder decoder;
  decoder.AttachContext(input.get());
  std::fputs(decoder.FileInfoText().c_str(), stdout);
  std::printf("Streams: %d (video %d, audio %d, subtitles %d)\n", decoder.StreamCount(),
              decoder.VideoStreamCount(), decoder.AudioStreamCount(),
              decoder.SubtitleStreamCount());
  // The decoder never closes what it did not open: detach before the input goes.
  decoder.AttachContext(nullptr);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inspector FILE [FORMAT]\n");
    return 2;
  }
  // The libraries' own messages (a damaged file, an unknown codec) go to standard error, from
  // the logger's own thread: this program has no event loop to hand them to.
  ziv::TFFLogger logger;
  logger.TriggerEventInMainThread = false;
  logger.SetOnLog([](const ziv::TFFBaseComponent *, int, ziv::TLogLevel, const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  int status = Inspect(argc, argv);
  // Lines still on their way are written before the program ends.
  logger.Flush();
  return status;
}
