#pragma once
// The host-drawn output: each drawing of the display step becomes a picture handed to the
// host's OnHostPicture (HostPicture.h), in the format the host chose. RGB32 pictures are the
// whole area, composed here (one scaler pass of the video into its rectangle, the background
// around it, subtitles blended over it, or the visualisation); YUV420P pictures are the
// video itself, the decoded frame's planes when they already are yuv420p.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "player/engine/EngineHandles.h"
#include "player/video/HostPicturePool.h"
#include "player/video/VideoSink.h"

namespace ziv {

class TFFBasePlayer;

inline constexpr const char *HostPictureErrorText = "Error occurs OnHostPicture: ";
// Alpha of the RGB32 pictures: every pixel is opaque.
inline constexpr uint32_t HostOpaque = 0xFF000000u;

class THostVideoSink final : public TVideoSink {
public:
  THostVideoSink(TFFBasePlayer &player, TVideoSettings &settings)
      : player_(player), settings_(settings) {}

  // The format of the next open's pictures (the player front sets it before Open).
  void SetFormat(THostPictureFormat format) { format_ = format; }
  THostPictureFormat Format() const { return format_; }
  // The pictures kept for reuse (tests and figures).
  const THostPicturePool &Pool() const { return pool_; }

  bool PrepareRefresh(TPlaySession &session, double now) override;
  bool ResizePending() override;

  TDrawStart BeginDrawing(TPlaySession &session, TRGBColor background) override;
  void EndDrawing() override { drawing_.reset(); }
  int UploadPicture(TPlaySession &session, TFrameSlot &slot, const SDL_Rect &rect) override;
  int UploadSubtitle(TPlaySession &session, TFrameSlot &subtitle) override;
  void DrawPicture(TPlaySession &session, TFrameSlot &picture, const TFrameSlot *subtitle,
                   const SDL_Rect &rect) override;
  void DrawOverlay(TPlaySession &session, const TOverlayImage &overlay,
                   const SDL_Rect &rect) override;
  void SetDrawColor(TRGBColor color) override { drawColor_ = color; }
  void FillRect(int x, int y, int w, int h) override;
  int PrepareSpectrum(TPlaySession &session, int width, int height) override;
  bool LockSpectrumColumn(TPlaySession &session, int column, uint8_t *&pixels,
                          int &pitch) override;
  void UnlockSpectrumColumn(TPlaySession &) override {}
  void ShowSpectrum(TPlaySession &session) override;
  void Present(TPlaySession &session, const TPresentation &what) override;

  void SubtitleExpired(TPlaySession &session, const TFrameSlot &subtitle) override;
  void CloseOutput() override;

  void HostResized(int width, int height) override;
  void HostExposed() override;

private:
  // The RGB32 picture of the area for this drawing, made (filled with the background) on
  // first use.
  THostPictureHolder &Canvas();
  // The picture of frame for rect: composed (RGB32) or taken (YUV420P). 0 or -1.
  int Compose(const AVFrame *frame, const SDL_Rect &rect);
  int ComposeRGB(const AVFrame *frame, const SDL_Rect &rect);
  int TakeYUV(const AVFrame *frame, const SDL_Rect &rect);
  // The scaler from frame to w x h of format; the frame's colours are taken into account.
  SwsContext *Scaler(const AVFrame *frame, int w, int h, AVPixelFormat format);
  void BlendSubtitle(const TFrameSlot &subtitle, const SDL_Rect &rect);

  TFFBasePlayer &player_;
  TVideoSettings &settings_;
  std::atomic<THostPictureFormat> format_{THostPictureFormat::None};
  THostPicturePool pool_;

  // Play thread only: the drawing under way and what it is for.
  std::shared_ptr<THostPictureHolder> drawing_;
  int areaWidth_ = 0, areaHeight_ = 0;
  TRGBColor background_, drawColor_;
  TSwsContextPtr scaler_, subtitleScaler_;
  // What the scaler's colour details were set for.
  SwsContext *colourFor_ = nullptr;
  int colourSpace_ = -1, colourRange_ = -1;
  // The spectrum's scrolling picture (0x00RRGGBB) and the subtitle's drawing (B, G, R, A
  // bytes), kept between drawings as the window output keeps their textures.
  std::vector<uint32_t> spectrum_, subtitle_;
  int spectrumWidth_ = 0, spectrumHeight_ = 0, subtitleWidth_ = 0, subtitleHeight_ = 0;

  // A new area size waiting for the play thread; a leaf lock.
  std::mutex resizeLock_;
  bool resizePending_ = false;
  int resizeWidth_ = 0, resizeHeight_ = 0;
};

} // namespace ziv
