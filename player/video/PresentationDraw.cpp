// The display step of the play thread: the current picture (or the sound) drawn into the
// render surface, with its subtitle, and presented.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/video/Presentation.h"
#include "player/video/VideoOutput.h"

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

void TVideoOutput::DisplayStep(TPlaySession &session) {
  if (Surface.HandleChangeInProgress) return;
  std::unique_lock surface(Surface.SurfaceLock, std::try_to_lock);
  if (!surface.owns_lock()) return;
  // The host learns of it as of any other failure of the video output; the sound plays on,
  // and a new ScreenHandle or the next session draws again.
  if (std::string gone = Surface.CheckHostWindow(); !gone.empty()) {
    surface.unlock();
    if (Hooks.DoError) Hooks.DoError(errUnknow, gone);
    return;
  }
  if (!Surface.Window() || !Surface.Renderer()) {
    surface.unlock();
    // A surface that cannot be made closes the session: nothing more may be touched.
    if (Surface.OpenVideoOutput(session) < 0) return;
    surface.lock();
    if (!Surface.Renderer()) return;
  }
  SDL_Renderer *renderer = Surface.Renderer();
  TRGBColor bg = Settings.BackgroundColor.Get();
  SDL_SetRenderDrawColor(renderer, bg.R, bg.G, bg.B, 255);
  SDL_RenderClear(renderer);
  bool newPicture = false;
  if (session.AudioSt && session.ShowMode != ShowModeVideo)
    DrawVisualisation(session);
  else if (session.VideoSt)
    newPicture = DrawPicture(session);
  int64_t start = av_gettime_relative();
  {
    std::lock_guard present(Surface.PresentLock);
    SDL_RenderPresent(renderer);
  }
  if (!newPicture) return;
  int64_t now = av_gettime_relative();
  Stats.AddPresentTime(now - start);
  Stats.PictureShown(now);
  // Capture inputs stamp their pictures with the wall clock.
  if (session.IsCaptureDevice) {
    TFrameSlot *vp = FrameQueuePeekLast(session.PictureFrames);
    int64_t captured = HookTimestamp(vp->Pts, 0);
    if (captured != AV_NOPTS_VALUE) Stats.AddLatency(av_gettime() - captured);
  }
}

bool TVideoOutput::DrawPicture(TPlaySession &session) {
  TFrameSlot *vp = FrameQueuePeekLast(session.PictureFrames);
  // Nothing was ever queued into this slot.
  if (vp->Width <= 0 || vp->Height <= 0 || !vp->Frame || !vp->Frame->data[0]) return false;
  TFrameSlot *sp = nullptr;
  if (session.SubtitleSt && FrameQueueRemaining(session.SubtitleFrames) > 0 &&
      UploadSubtitle(session, *vp, sp) < 0)
    return false;

  double aspect = Settings.AspectRatio;
  int width = session.Width, height = session.Height;
  double shape = 0;
  if ((aspect < 0 || std::isnan(aspect)) && width && height)
    shape = double(width) / height;
  else if (aspect > 0)
    shape = aspect;
  SDL_Rect rect = CalculateDisplayRect(session.XLeft, session.YTop, width, height, vp->Width,
                                       vp->Height, vp->SampleAspectRatio, shape);

  bool uploaded = false;
  if (!vp->Uploaded) {
    int64_t start = av_gettime_relative();
    if (UploadPicture(session, *vp) < 0) return false;
    Stats.AddUploadTime(av_gettime_relative() - start);
    vp->Uploaded = 1;
    session.PictureFrames.LastUploadedSlot = vp;
    uploaded = true;
  }

  if (TNotifyEvent handler = Settings.OnVideoRender.Get()) {
    try {
      handler(&player_);
    } catch (const std::exception &e) {
      GetLogger()->Log(&player_, llError, std::string(VideoRenderErrorText) + e.what());
    } catch (...) {
      GetLogger()->Log(&player_, llError, std::string(VideoRenderErrorText) + "unknown exception");
    }
  }

  SDL_Renderer *renderer = Surface.Renderer();
  {
    TConversionModeScope mode(YUVConversionModeOf(vp->Frame.get()));
    SDL_RenderCopyEx(renderer, session.PictureTexture.get(), nullptr, &rect, 0, nullptr,
                     vp->FlipV ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
  }
  if (sp) SDL_RenderCopy(renderer, session.SubtitleTexture.get(), nullptr, &rect);
  return uploaded;
}

int TVideoOutput::UploadSubtitle(TPlaySession &session, const TFrameSlot &picture,
                                 TFrameSlot *&used) {
  used = nullptr;
  TFrameSlot *sp = FrameQueuePeek(session.SubtitleFrames);
  // Its time has not come yet.
  if (!(picture.Pts >= sp->Pts + sp->Sub.start_display_time / 1000.0)) return 0;
  if (sp->Uploaded) {
    used = sp;
    return 0;
  }
  if (!sp->Width || !sp->Height) {
    sp->Width = picture.Width;
    sp->Height = picture.Height;
  }
  if (Surface.ReallocTexture(session.SubtitleTexture, SDL_PIXELFORMAT_ARGB8888, sp->Width,
                             sp->Height, SDL_BLENDMODE_BLEND, true) < 0)
    return -1;
  for (unsigned i = 0; i < sp->Sub.num_rects; ++i) {
    AVSubtitleRect *r = sp->Sub.rects[i];
    r->x = std::clamp(r->x, 0, sp->Width);
    r->y = std::clamp(r->y, 0, sp->Height);
    r->w = std::clamp(r->w, 0, sp->Width - r->x);
    r->h = std::clamp(r->h, 0, sp->Height - r->y);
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
  sp->Uploaded = 1;
  used = sp;
  return 0;
}

int TVideoOutput::UploadPicture(TPlaySession &session, TFrameSlot &slot) {
  AVFrame *frame = slot.Frame.get();
  Uint32 format = TextureFormatOf(frame->format);
  bool mapped = format != SDL_PIXELFORMAT_UNKNOWN;
  // The picture's colours are fixed while its texture is made and filled, not when it is drawn.
  SDL_YUV_CONVERSION_MODE conversion = YUVConversionModeOf(frame);
  TConversionModeScope mode(conversion);
  // A texture made for another conversion would keep showing that one.
  if (conversion != pictureTextureMode_) session.PictureTexture.reset();
  if (Surface.ReallocTexture(session.PictureTexture, mapped ? format : Uint32(SDL_PIXELFORMAT_ARGB8888),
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
      frame->width, frame->height, AV_PIX_FMT_BGRA, Settings.ScalerFlags, nullptr, nullptr,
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

} // namespace ziv
