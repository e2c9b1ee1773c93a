// The SDL window output: the display step's drawing done by SDL's renderer.
#include "player/video/SDLVideoSink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <strings.h>

#include "player/engine/FFBasePlay.h"
#include "player/video/PictureColour.h"
#include "player/video/PictureHalving.h"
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

struct TSDLSurfaceDeleter {
  void operator()(SDL_Surface *s) const { SDL_FreeSurface(s); }
};
using TSDLSurfacePtr = std::unique_ptr<SDL_Surface, TSDLSurfaceDeleter>;

constexpr const char *ScaleQualityHint = "SDL_RENDER_SCALE_QUALITY";

// The renderer's own scaling of textures, as SDL reads the hint: nearest unless asked otherwise.
bool LinearScaling() {
  const char *quality = SDL_GetHint(ScaleQualityHint);
  return quality && (std::strcmp(quality, "1") == 0 || std::strcmp(quality, "2") == 0 ||
                     ::strcasecmp(quality, "linear") == 0 || ::strcasecmp(quality, "best") == 0);
}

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

int TSDLVideoSink::UploadPicture(TPlaySession &session, TFrameSlot &slot, const SDL_Rect &rect) {
  AVFrame *frame = slot.Frame.get();
  Uint32 format = TextureFormatOf(frame->format);
  // SDL is told the matrix of every YUV picture, never left to guess it (from the height of a
  // picture that may have been turned upright). One it has no conversion for goes through the
  // scaler as the formats SDL cannot show do.
  SDL_YUV_CONVERSION_MODE conversion = SDL_YUV_CONVERSION_AUTOMATIC;
  if (SDL_ISPIXELFORMAT_FOURCC(format) && !SDLShowsYUV(frame, conversion))
    format = SDL_PIXELFORMAT_UNKNOWN;
  bool mapped = format != SDL_PIXELFORMAT_UNKNOWN;
  // The picture's colours are fixed while its texture is made and filled, not when it is drawn.
  TConversionModeScope mode(conversion);
  // A texture made for another conversion would keep showing that one.
  if (conversion != pictureTextureMode_) session.PictureTexture.reset();
  if (ShrinksInTexture(frame, format, rect) && UploadShrunk(session, slot, format, rect) == 0) {
    pictureTextureMode_ = conversion;
    return 0;
  }
  // Where SDL could not scale it (a surface it would not make), the picture goes up whole and
  // the renderer scales it as it draws.
  shrunkTo_ = {0, 0};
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
  SetScalerColour(session.PictureScaler.get(), frame, AV_PIX_FMT_BGRA);
  uint8_t *pixels[4] = {};
  int pitch[4] = {};
  if (SDL_LockTexture(texture, nullptr, reinterpret_cast<void **>(pixels), pitch) == 0) {
    sws_scale(session.PictureScaler.get(), frame->data, frame->linesize, 0, frame->height, pixels,
              pitch);
    SDL_UnlockTexture(texture);
  }
  return 0;
}

// The software renderer would copy the whole picture into its texture and then, at every
// draw, scale that texture down into the window: for a screen shown at half size, two passes
// over four times the pixels shown. Scaled straight from the frame's memory into a texture of
// the drawn size, with the renderer's own scaling (SDL's stretch, as its blit would use), the
// picture is read once and drawn as a plain copy.
bool TSDLVideoSink::ShrinksInTexture(const AVFrame *frame, Uint32 format,
                                     const SDL_Rect &rect) const {
  if (!surface_.SoftwareRenderer() || !SDL_CreateRGBSurfaceWithFormatFrom || !SDL_FreeSurface ||
      !SDL_SoftStretch || !SDL_SoftStretchLinear)
    return false;
  // SDL stretches between surfaces of one 32-bit format only.
  if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_FOURCC(format) ||
      SDL_BYTESPERPIXEL(format) != 4 || frame->linesize[0] <= 0)
    return false;
  return rect.w > 0 && rect.h > 0 && rect.w <= frame->width && rect.h <= frame->height &&
         (rect.w < frame->width || rect.h < frame->height);
}

int TSDLVideoSink::UploadShrunk(TPlaySession &session, TFrameSlot &slot, Uint32 format,
                                const SDL_Rect &rect) {
  AVFrame *frame = slot.Frame.get();
  if (surface_.ReallocTexture(session.PictureTexture, format, rect.w, rect.h,
                              TextureBlendModeOf(frame->format), false) < 0)
    return -1;
  SDL_Texture *texture = session.PictureTexture.get();
  void *pixels = nullptr;
  int pitch = 0;
  bool linear = LinearScaling();
  // Exactly half the size (a screen in a window of half its size): SDL's stretch costs more
  // than averaging each 2x2 pixels, which is what linear scaling means there.
  if (linear && rect.w * 2 == frame->width && rect.h * 2 == frame->height) {
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return -1;
    HalvePicture(frame->data[0], frame->linesize[0], static_cast<uint8_t *>(pixels), pitch,
                 rect.w, rect.h);
    SDL_UnlockTexture(texture);
    slot.FlipV = 0;
    shrunkTo_ = {rect.w, rect.h};
    return 0;
  }
  TSDLSurfacePtr source(SDL_CreateRGBSurfaceWithFormatFrom(
      frame->data[0], frame->width, frame->height, 32, frame->linesize[0], format));
  if (!source || SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return -1;
  int result = -1;
  if (TSDLSurfacePtr target{SDL_CreateRGBSurfaceWithFormatFrom(pixels, rect.w, rect.h, 32, pitch,
                                                               format)})
    result = linear ? SDL_SoftStretchLinear(source.get(), nullptr, target.get(), nullptr)
                             : SDL_SoftStretch(source.get(), nullptr, target.get(), nullptr);
  SDL_UnlockTexture(texture);
  if (result != 0) return -1;
  slot.FlipV = 0;
  shrunkTo_ = {rect.w, rect.h};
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
  // A picture scaled down for another size (the window was resized since) is scaled again
  // from its frame, or goes up whole when it now fits.
  if (shrunkTo_.x && (shrunkTo_.x != rect.w || shrunkTo_.y != rect.h) &&
      UploadPicture(session, picture, rect) < 0)
    return;
  {
    TConversionModeScope mode(pictureTextureMode_);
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
