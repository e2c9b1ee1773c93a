// The inspection component: attaching to and detaching from an open input, the summary of its
// streams, and the information text on request.
#include "binding/FFLoad.h"
#include "inspect/FFDecode.h"
#include "log/FFLog.h"

namespace ziv {

TCustomDecoder::TCustomDecoder(TFFBaseComponent *owner) : TFFBaseComponent(owner) { RefreshInfo(); }

TCustomDecoder::~TCustomDecoder() {
  // Only this class's part is left at this point; it closes an input it opened itself.
  TCustomDecoder::CloseContext();
}

// A null Context detaches as well. The early return for an unchanged pointer also skips
// RefreshInfo, so streams added to that context since then are counted once RefreshInfo is called.
void TCustomDecoder::AttachContext(AVFormatContext *Context) {
  std::lock_guard guard(lock_);
  if (Context == formatContext_) return;
  // Comes before CloseContext because it can throw: nothing has changed yet, so the old context
  // and its summary survive.
  FFLoader().CheckLibs(DecoderLibraries);
  CloseContext();
  // The caller keeps ownership of what it attaches, so CloseContext later forgets this pointer
  // instead of closing it.
  ownsContext_ = false;
  formatContext_ = Context;
  RefreshInfo();
}

void TCustomDecoder::CloseContext() {
  std::lock_guard guard(lock_);
  if (formatContext_) {
    // This frees the context and nulls the pointer itself; the assignment below is needed for a
    // borrowed context, which is merely dropped.
    if (ownsContext_) avformat_close_input(&formatContext_);
    formatContext_ = nullptr;
    ownsContext_ = false;
  }
  RefreshInfo();
}

void TCustomDecoder::RefreshInfo() {
  std::lock_guard guard(lock_);
  summary_ = TSummary{};
  const AVFormatContext *c = formatContext_;
  if (!c) return;
  summary_.FileSize = InputFileSize(c);
  summary_.StreamCount = int(c->nb_streams);
  summary_.ProgramCount = int(c->nb_programs);
  // Counts must leave -1 before the loop increments them, while the first indexes stay at -1 until
  // a stream of that kind turns up. Streams video, audio, audio give AudioStreamCount 2,
  // FirstAudioStream 1, SubtitleStreamCount 0 and FirstSubtitleStream -1.
  summary_.AudioStreamCount = summary_.VideoStreamCount = summary_.SubtitleStreamCount = 0;
  for (unsigned i = 0; i < c->nb_streams; ++i) {
    int *count = nullptr, *first = nullptr;
    switch (c->streams[i]->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      count = &summary_.VideoStreamCount, first = &summary_.FirstVideoStream;
      break;
    case AVMEDIA_TYPE_AUDIO:
      count = &summary_.AudioStreamCount, first = &summary_.FirstAudioStream;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      count = &summary_.SubtitleStreamCount, first = &summary_.FirstSubtitleStream;
      break;
    default:
      // Other kinds, such as data streams, count in StreamCount alone, which can thus exceed the
      // sum of the three.
      continue;
    }
    ++*count;
    if (*first < 0) *first = int(i);
  }
}

std::string TCustomDecoder::FileInfoText() {
  std::lock_guard guard(lock_);
  if (!formatContext_) {
    SetError(AV_LOG_WARNING, FileNotLoadedText);
    return {};
  }
  return JoinLines(FileInfoLines(formatContext_));
}

void TCustomDecoder::SetError(int LibraryLevel, const std::string &Text) {
  {
    std::lock_guard guard(lock_);
    lastError_ = Text;
  }
  GetLogger()->Log(this, MapLibraryLevel(LibraryLevel), Text);
}

AVFormatContext *TCustomDecoder::FormatContext() const {
  std::lock_guard guard(lock_);
  return formatContext_;
}

bool TCustomDecoder::OwnsContext() const {
  std::lock_guard guard(lock_);
  return ownsContext_;
}

std::string TCustomDecoder::LastError() const {
  std::lock_guard guard(lock_);
  return lastError_;
}

// Each getter locks for itself, so two calls in a row may describe different attachments if
// another thread attaches in between.
#define ZIV_SUMMARY_GETTER(Type, Name)                                                             \
  Type TCustomDecoder::Name() const {                                                              \
    std::lock_guard guard(lock_);                                                                  \
    return summary_.Name;                                                                          \
  }
ZIV_SUMMARY_GETTER(int64_t, FileSize)
ZIV_SUMMARY_GETTER(int, StreamCount)
ZIV_SUMMARY_GETTER(int, ProgramCount)
ZIV_SUMMARY_GETTER(int, AudioStreamCount)
ZIV_SUMMARY_GETTER(int, VideoStreamCount)
ZIV_SUMMARY_GETTER(int, SubtitleStreamCount)
ZIV_SUMMARY_GETTER(int, FirstAudioStream)
ZIV_SUMMARY_GETTER(int, FirstVideoStream)
ZIV_SUMMARY_GETTER(int, FirstSubtitleStream)
#undef ZIV_SUMMARY_GETTER

TFFDecoder::TFFDecoder(TFFBaseComponent *owner) : TCustomDecoder(owner) {}

} // namespace ziv
