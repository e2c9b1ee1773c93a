#pragma once
// Owners of the media-library and SDL objects that the engine keeps: each handle type frees
// its object through the entry tables, so a session, a queue or a decoder releases what it
// holds on every path, early returns included.
#include <memory>

#include "binding/AVCodecStubs.h"
#include "binding/AVFilterStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/SoundTouchStubs.h"
#include "binding/SwResampleStubs.h"
#include "binding/SwScaleStubs.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

struct TSDLMutexDeleter {
  void operator()(SDL_mutex *m) const { SDL_DestroyMutex(m); }
};
struct TSDLCondDeleter {
  void operator()(SDL_cond *c) const { SDL_DestroyCond(c); }
};
struct TSDLTextureDeleter {
  void operator()(SDL_Texture *t) const { SDL_DestroyTexture(t); }
};
struct TAVPacketDeleter {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct TAVFrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct TCodecContextDeleter {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct TAVFifoDeleter {
  void operator()(AVFifo *f) const { av_fifo_freep2(&f); }
};
struct TFormatContextDeleter {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct TSwsContextDeleter {
  void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct TSwrContextDeleter {
  void operator()(SwrContext *c) const { swr_free(&c); }
};
struct TFilterGraphDeleter {
  void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};
struct TRDFTContextDeleter {
  void operator()(RDFTContext *c) const { av_rdft_end(c); }
};
// Buffers from av_malloc and its relatives.
struct TAVMemDeleter {
  void operator()(void *p) const { av_free(p); }
};
// SoundTouch is optional: without its library there is no instance to destroy.
struct TTempoProcessorDeleter {
  void operator()(void *h) const {
    if (soundtouch_destroyInstance) soundtouch_destroyInstance(h);
  }
};

using TSDLMutexPtr = std::unique_ptr<SDL_mutex, TSDLMutexDeleter>;
using TSDLCondPtr = std::unique_ptr<SDL_cond, TSDLCondDeleter>;
using TSDLTexturePtr = std::unique_ptr<SDL_Texture, TSDLTextureDeleter>;
using TAVPacketPtr = std::unique_ptr<AVPacket, TAVPacketDeleter>;
using TAVFramePtr = std::unique_ptr<AVFrame, TAVFrameDeleter>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TAVFifoPtr = std::unique_ptr<AVFifo, TAVFifoDeleter>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextDeleter>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextDeleter>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using TRDFTContextPtr = std::unique_ptr<RDFTContext, TRDFTContextDeleter>;
template <typename T> using TAVMemPtr = std::unique_ptr<T, TAVMemDeleter>;
using TTempoProcessorPtr = std::unique_ptr<void, TTempoProcessorDeleter>;

// Holds an SDL mutex for one scope.
class TSDLMutexGuard {
public:
  explicit TSDLMutexGuard(SDL_mutex *m) : m_(m) { SDL_LockMutex(m_); }
  ~TSDLMutexGuard() { SDL_UnlockMutex(m_); }
  TSDLMutexGuard(const TSDLMutexGuard &) = delete;
  TSDLMutexGuard &operator=(const TSDLMutexGuard &) = delete;

private:
  SDL_mutex *m_;
};

} // namespace ziv
