#pragma once
// The SDL window output: pictures, subtitles and the visualisation drawn by SDL's renderer
// into the render surface (the host's X11 window or a window of the player's own), through
// the session's textures.
#include <mutex>

#include "player/video/RenderSurface.h"
#include "player/video/VideoSink.h"

namespace ziv {

class TSDLVideoSink final : public TVideoSink {
public:
  TSDLVideoSink(TFFBasePlayer &player, TRenderSurface &surface, TVideoSettings &settings,
                TVideoEngineHooks &hooks)
      : player_(player), surface_(surface), settings_(settings), hooks_(hooks) {}

  bool PrepareRefresh(TPlaySession &session, double now) override;
  bool ResizePending() override { return surface_.ResizePending(); }

  TDrawStart BeginDrawing(TPlaySession &session, TRGBColor background) override;
  void EndDrawing() override;
  int UploadPicture(TPlaySession &session, TFrameSlot &slot, const SDL_Rect &rect) override;
  int UploadSubtitle(TPlaySession &session, TFrameSlot &subtitle) override;
  void DrawPicture(TPlaySession &session, TFrameSlot &picture, const TFrameSlot *subtitle,
                   const SDL_Rect &rect) override;
  void DrawOverlay(TPlaySession &session, const TOverlayImage &overlay,
                   const SDL_Rect &rect) override; // SubtitleOverlaySDL.cpp
  void SetDrawColor(TRGBColor color) override;
  void FillRect(int x, int y, int w, int h) override { surface_.FillRect(x, y, w, h); }
  int PrepareSpectrum(TPlaySession &session, int width, int height) override;
  bool LockSpectrumColumn(TPlaySession &session, int column, uint8_t *&pixels,
                          int &pitch) override;
  void UnlockSpectrumColumn(TPlaySession &session) override;
  void ShowSpectrum(TPlaySession &session) override;
  void Present(TPlaySession &session, const TPresentation &what) override;

  void SubtitleExpired(TPlaySession &session, const TFrameSlot &subtitle) override;
  void CloseOutput() override { surface_.CloseVideoOutput(); }

  void HostResized(int width, int height) override { surface_.HostWindowResized(width, height); }
  void HostExposed() override { surface_.HostWindowExposed(); }

private:
  // The software renderer draws a picture smaller than it is: scaled straight from the frame
  // into a texture of the drawn size (UploadShrunk; 0, or -1 when SDL could not).
  bool ShrinksInTexture(const AVFrame *frame, Uint32 format, const SDL_Rect &rect) const;
  int UploadShrunk(TPlaySession &session, TFrameSlot &slot, Uint32 format, const SDL_Rect &rect);

  TFFBasePlayer &player_;
  TRenderSurface &surface_;
  TVideoSettings &settings_;
  TVideoEngineHooks &hooks_;
  // SurfaceLock, held from BeginDrawing to EndDrawing.
  std::unique_lock<std::recursive_mutex> drawing_;
  // The YUV conversion the session's picture texture was made for (play thread).
  SDL_YUV_CONVERSION_MODE pictureTextureMode_ = SDL_YUV_CONVERSION_AUTOMATIC;
  // The size the session's picture texture holds its picture at, when scaled down into it;
  // {0, 0} while it holds the picture at its own size (play thread).
  SDL_Point shrunkTo_{0, 0};
};

} // namespace ziv
