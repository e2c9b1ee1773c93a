// The SDL window output: the display step's drawing done by SDL's renderer.
#include "player/video/SDLVideoSink.h"

#include <algorithm>
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/video/Presentation.h"

namespace ziv {

namespace {

// Start of the rows of one plane and their distance, for a picture stored bottom-up (negative
// line sizes) read from its last row upwards.
const uint8_t *BottomRow(const uint8_t *plane, int lineSize, int rows) {
  return plane + ptrdiff_t(lineSize) * (rows - 1);
}

// SDL's YUV conversion mode is one setting of the process, read when a YUV texture is made
// (the OpenGL renderer picks its shader then), when it is filled (renderers without YUV
// textures convert then) and when it is drawn. Each use sets it for its picture under this
// lock, so that the play threads of other players cannot change it in between, and puts the
// automatic mode back. A leaf lock, taken inside SurfaceLock.
class TConversionModeScope {
public:
  explicit TConversionModeScope(SDL_YUV_CONVERSION_MODE mode) : guard_(Lock()) {
    if (SDL_SetYUVConversionMode) SDL_SetYUVConversionMode(mode);
  }
  ~TConversionModeScope() {
    if (SDL_SetYUVConversionMode) SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_AUTOMATIC);
  }
  TConversionModeScope(const TConversionModeScope &) = delete;
  TConversionModeScope &operator=(const TConversionModeScope &) = delete;

private:
  static std::mutex &Lock() {
    static std::mutex lock;
    return lock;
  }
  std::lock_guard<std::mutex> guard_;
};

} // namespace

bool TSDLVideoSink::PrepareRefresh(TPlaySession &, double now) {
  surface_.CarryOutHandleChange();
  if (surface_.HandleChangeInProgress) return false;
  surface_.PollHostResize(now);
  return true;
}

TDrawStart TSDLVideoSink::BeginDrawing(TPlaySession &session, TRGBColor background) {
  if (surface_.HandleChangeInProgress) return dsSkip;
  std::unique_lock surface(surface_.SurfaceLock, std::try_to_lock);
  if (!surface.owns_lock()) return dsSkip;
  // The host learns of it as of any other failure of the video output; the sound plays on,
  // and a new ScreenHandle or the next session draws again.
  if (std::string gone = surface_.CheckHostWindow(); !gone.empty()) {
    surface.unlock();
    if (hooks_.DoError) hooks_.DoError(errUnknow, gone);
    return dsSkip;
  }
  if (!surface_.Window() || !surface_.Renderer()) {
    surface.unlock();
    // A surface that cannot be made closes the session: nothing more may be touched.
    if (surface_.OpenVideoOutput(session) < 0) return dsClosed;
    surface.lock();
    if (!surface_.Renderer()) return dsSkip;
  }
  SDL_Renderer *renderer = surface_.Renderer();
  SDL_SetRenderDrawColor(renderer, background.R, background.G, background.B, 255);
  SDL_RenderClear(renderer);
  drawing_ = std::move(surface);
  return dsReady;
}

void TSDLVideoSink::EndDrawing() {
  if (drawing_.owns_lock()) drawing_.unlock();
  drawing_ = {};
}

void TSDLVideoSink::Present(TPlaySession &, const TPresentation &) {
  std::lock_guard present(surface_.PresentLock);
  SDL_RenderPresent(surface_.Renderer());
}

int TSDLVideoSink::UploadPicture(TPlaySession &session, TFrameSlot &slot, const SDL_Rect &) {
  AVFrame *frame = slot.Frame.get();
  Uint32 format = TextureFormatOf(frame->format);
  bool mapped = format != SDL_PIXELFORMAT_UNKNOWN;
  // The picture's colours are fixed while its texture is made and filled, not when it is drawn.
  SDL_YUV_CONVERSION_MODE conversion = YUVConversionModeOf(frame);
  TConversionModeScope mode(conversion);
  // A texture made for another conversion would keep showing that one.
  if (conversion != pictureTextureMode_) session.PictureTexture.reset();
  if (surface_.ReallocTexture(session.PictureTexture, mapped ? format : Uint32(SDL_PIXELFORMAT_ARGB8888),
                              frame->width, frame->height, TextureBlendModeOf(frame->format),
                              false) < 0)
    return -1;
  pictureTextureMode_ = conversion;
  SDL_Texture *texture = session.PictureTexture.get();
  // Rows stored bottom-up are uploaded as they lie in memory and flipped when drawn; the
  // scaler below reads them top-down itself.
  slot.FlipV = 0;
  if (format == SDL_PIXELFORMAT_IYUV) {
    const int *ls = frame->linesize;
    int chromaRows = (frame->height + 1) / 2;
    if (ls[0] > 0 && ls[1] > 0 && ls[2] > 0)
      return SDL_UpdateYUVTexture(texture, nullptr, frame->data[0], ls[0], frame->data[1], ls[1],
                                  frame->data[2], ls[2]);
    if (ls[0] < 0 && ls[1] < 0 && ls[2] < 0) {
      slot.FlipV = 1;
      return SDL_UpdateYUVTexture(texture, nullptr, BottomRow(frame->data[0], ls[0], frame->height),
                                  -ls[0], BottomRow(frame->data[1], ls[1], chromaRows), -ls[1],
                                  BottomRow(frame->data[2], ls[2], chromaRows), -ls[2]);
    }
    GetLogger()->Log(&player_, llError, MixedLineSizesText);
    return -1;
  }
  if (mapped) {
    if (frame->linesize[0] < 0) {
      slot.FlipV = 1;
      return SDL_UpdateTexture(texture, nullptr,
                               BottomRow(frame->data[0], frame->linesize[0], frame->height),
                               -frame->linesize[0]);
    }
    return SDL_UpdateTexture(texture, nullptr, frame->data[0], frame->linesize[0]);
  }
  session.PictureScaler.reset(sws_getCachedContext(
      session.PictureScaler.release(), frame->width, frame->height, AVPixelFormat(frame->format),
      frame->width, frame->height, AV_PIX_FMT_BGRA, settings_.ScalerFlags, nullptr, nullptr,
      nullptr));
  if (!session.PictureScaler) {
    GetLogger()->Log(&player_, llFatal, ConversionContextFailedText);
    return -1;
  }
  uint8_t *pixels[4] = {};
  int pitch[4] = {};
  if (SDL_LockTexture(texture, nullptr, reinterpret_cast<void **>(pixels), pitch) == 0) {
    sws_scale(session.PictureScaler.get(), frame->data, frame->linesize, 0, frame->height, pixels,
              pitch);
    SDL_UnlockTexture(texture);
  }
  return 0;
}

int TSDLVideoSink::UploadSubtitle(TPlaySession &session, TFrameSlot &sp) {
  if (surface_.ReallocTexture(session.SubtitleTexture, SDL_PIXELFORMAT_ARGB8888, sp.Width,
                              sp.Height, SDL_BLENDMODE_BLEND, true) < 0)
    return -1;
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    AVSubtitleRect *r = sp.Sub.rects[i];
    // Wholly outside the picture: nothing to draw (a scaler of no size cannot be made).
    if (r->w == 0 || r->h == 0) continue;
    session.SubtitleScaler.reset(sws_getCachedContext(session.SubtitleScaler.release(), r->w,
                                                      r->h, AV_PIX_FMT_PAL8, r->w, r->h,
                                                      AV_PIX_FMT_BGRA, 0, nullptr, nullptr, nullptr));
    if (!session.SubtitleScaler) {
      GetLogger()->Log(&player_, llFatal, ConversionContextFailedText);
      return -1;
    }
    SDL_Rect area{r->x, r->y, r->w, r->h};
    uint8_t *pixels[4] = {};
    int pitch[4] = {};
    if (SDL_LockTexture(session.SubtitleTexture.get(), &area, reinterpret_cast<void **>(pixels),
                        pitch) == 0) {
      sws_scale(session.SubtitleScaler.get(), r->data, r->linesize, 0, r->h, pixels, pitch);
      SDL_UnlockTexture(session.SubtitleTexture.get());
    }
  }
  return 0;
}

void TSDLVideoSink::DrawPicture(TPlaySession &session, TFrameSlot &picture,
                                const TFrameSlot *subtitle, const SDL_Rect &rect) {
  SDL_Renderer *renderer = surface_.Renderer();
  {
    TConversionModeScope mode(YUVConversionModeOf(picture.Frame.get()));
    SDL_RenderCopyEx(renderer, session.PictureTexture.get(), nullptr, &rect, 0, nullptr,
                     picture.FlipV ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
  }
  if (subtitle) SDL_RenderCopy(renderer, session.SubtitleTexture.get(), nullptr, &rect);
}

void TSDLVideoSink::SubtitleExpired(TPlaySession &s, const TFrameSlot &sp) {
  std::lock_guard surface(surface_.SurfaceLock);
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    const AVSubtitleRect *r = sp.Sub.rects[i];
    SDL_Rect area{r->x, r->y, r->w, r->h};
    uint8_t *pixels = nullptr;
    int pitch = 0;
    if (!s.SubtitleTexture || area.w <= 0 || area.h <= 0 ||
        SDL_LockTexture(s.SubtitleTexture.get(), &area, reinterpret_cast<void **>(&pixels),
                        &pitch) != 0)
      continue;
    for (int y = 0; y < area.h; ++y, pixels += pitch) std::fill_n(pixels, area.w * 4, 0);
    SDL_UnlockTexture(s.SubtitleTexture.get());
  }
}

void TSDLVideoSink::SetDrawColor(TRGBColor color) {
  SDL_SetRenderDrawColor(surface_.Renderer(), color.R, color.G, color.B, 255);
}

int TSDLVideoSink::PrepareSpectrum(TPlaySession &s, int width, int height) {
  return surface_.ReallocTexture(s.VisualTexture, SDL_PIXELFORMAT_ARGB8888, width, height,
                                 SDL_BLENDMODE_NONE, true);
}

bool TSDLVideoSink::LockSpectrumColumn(TPlaySession &s, int column, uint8_t *&pixels, int &pitch) {
  SDL_Rect area{column, 0, 1, s.Height};
  return SDL_LockTexture(s.VisualTexture.get(), &area, reinterpret_cast<void **>(&pixels),
                         &pitch) == 0;
}

void TSDLVideoSink::UnlockSpectrumColumn(TPlaySession &s) { SDL_UnlockTexture(s.VisualTexture.get()); }

void TSDLVideoSink::ShowSpectrum(TPlaySession &s) {
  SDL_RenderCopy(surface_.Renderer(), s.VisualTexture.get(), nullptr, nullptr);
}

} // namespace ziv
