// The host-drawn output: pictures for OnHostPicture, composed or taken as they are.
#include "player/video/HostVideoSink.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/video/PictureColour.h"
#include "player/video/Presentation.h"
#include "player/video/SubtitleOverlay.h"

namespace ziv {

namespace {

// Rows of the pictures the player fills start this many bytes apart at least, so that the
// scaler writes each row with its vector code.
constexpr int RowAlignment = 64;
int AlignedRow(int bytes) { return (bytes + RowAlignment - 1) / RowAlignment * RowAlignment; }

uint32_t Opaque(TRGBColor c) {
  return HostOpaque | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | uint32_t(c.B);
}

// The rectangle is in pixels and lineSize in bytes. Nothing is clipped here, so callers pass a
// rectangle within the buffer; one with no rows or no columns writes nothing.
void FillPixels(uint8_t *base, int lineSize, int x, int y, int w, int h, uint32_t pixel) {
  for (int row = y; row < y + h; ++row) {
    auto *p = reinterpret_cast<uint32_t *>(base + ptrdiff_t(row) * lineSize) + x;
    std::fill_n(p, w, pixel);
  }
}

bool HasAlpha(int format) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(format));
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// Over an opaque background, as the window output blends pictures that have alpha.
void BlendOver(uint32_t &dst, uint32_t src) {
  uint32_t a = src >> 24;
  if (a == 0xFF) {
    dst = src;
    return;
  }
  auto mix = [&](int shift) {
    uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    // The 127 rounds to the nearest value: s = 200 over d = 100 with a = 128 gives 38427 / 255 =
    // 150. With a = 0 the background's colour stays exactly as it was.
    return ((s * a + d * (255 - a) + 127) / 255) << shift;
  };
  dst = HostOpaque | mix(16) | mix(8) | mix(0);
}

} // namespace

bool THostVideoSink::PrepareRefresh(TPlaySession &session, double) {
  std::lock_guard guard(resizeLock_);
  if (resizePending_) {
    resizePending_ = false;
    player_.ScreenWidth = resizeWidth_;
    player_.ScreenHeight = resizeHeight_;
    session.ForceRefresh = 1;
  }
  return true;
}

bool THostVideoSink::ResizePending() {
  std::lock_guard guard(resizeLock_);
  return resizePending_;
}

void THostVideoSink::HostResized(int width, int height) {
  if (width <= 0 || height <= 0) return;
  TPlaySession *session = player_.Session;
  if (!session) {
    // No play thread takes it: the next session starts at this size.
    player_.ScreenWidth = width;
    player_.ScreenHeight = height;
    return;
  }
  {
    // Stored before RequestRefresh, so that the refresh it asks for finds the new size, and in a
    // scope of its own, so that the lock is free again before the player is called.
    std::lock_guard guard(resizeLock_);
    resizePending_ = true;
    resizeWidth_ = width;
    resizeHeight_ = height;
  }
  // Wakes the refresh of a paused session too.
  player_.RequestRefresh(session);
}

void THostVideoSink::HostExposed() {
  if (TPlaySession *session = player_.Session) player_.RequestRefresh(session);
}

// Fixes the area for one drawing: the later steps use areaWidth_ and areaHeight_, so a size that
// changes meanwhile affects the next drawing only. A picture left from an earlier drawing is
// dropped, which makes the next Compose or Canvas start afresh.
TDrawStart THostVideoSink::BeginDrawing(TPlaySession &session, TRGBColor background) {
  // Until the host tells its size, the picture's own display size is the area.
  bool told = player_.ScreenWidth > 0 && player_.ScreenHeight > 0;
  areaWidth_ = told ? player_.ScreenWidth.load() : settings_.DefaultWidth.load();
  areaHeight_ = told ? player_.ScreenHeight.load() : settings_.DefaultHeight.load();
  if (areaWidth_ <= 0 || areaHeight_ <= 0) return dsSkip;
  session.Width = areaWidth_;
  session.Height = areaHeight_;
  background_ = background;
  drawing_.reset();
  return dsReady;
}

THostPictureHolder &THostVideoSink::Canvas() {
  if (drawing_) return *drawing_;
  drawing_ = pool_.Take();
  THostPictureHolder &p = *drawing_;
  int lineSize = AlignedRow(areaWidth_ * 4);
  uint8_t *pixels = p.Pixels(size_t(lineSize) * size_t(areaHeight_));
  FillPixels(pixels, lineSize, 0, 0, areaWidth_, areaHeight_, Opaque(background_));
  p.Format = THostPictureFormat::RGB32;
  p.Width = p.AreaWidth = areaWidth_;
  p.Height = p.AreaHeight = areaHeight_;
  p.Data[0] = pixels;
  p.LineSize[0] = lineSize;
  p.DisplayRect = {0, 0, areaWidth_, areaHeight_};
  p.Visualisation = true;
  return p;
}

SwsContext *THostVideoSink::Scaler(const AVFrame *frame, int w, int h, AVPixelFormat format) {
  // sws_getCachedContext returns the context it is given when the parameters match, and otherwise
  // frees it and makes another. Ownership is therefore released to it first and the result taken
  // back; a failure leaves scaler_ empty.
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                     AVPixelFormat(frame->format), w, h, format,
                                     settings_.ScalerFlags, nullptr, nullptr, nullptr));
  SwsContext *sws = scaler_.get();
  if (!sws) {
    GetLogger()->Log(&player_, llFatal, ConversionContextFailedText);
    return nullptr;
  }
  // The matrix and range the window output shows the frame with, so that both outputs show
  // the same colours; a YUV420P picture keeps them.
  SetScalerColour(sws, frame, format);
  return sws;
}

// The result goes into drawing_, which is set only once the picture is complete; on -1 it is left
// as it was.
int THostVideoSink::Compose(const AVFrame *frame, const SDL_Rect &rect) {
  if (!frame || !frame->data[0]) return -1;
  return format_ == THostPictureFormat::YUV420P ? TakeYUV(frame, rect) : ComposeRGB(frame, rect);
}

int THostVideoSink::ComposeRGB(const AVFrame *frame, const SDL_Rect &rect) {
  int W = areaWidth_, H = areaHeight_;
  SDL_Rect r = rect;
  // The scaler writes straight into a buffer of W x H pixels, so a rectangle that reaches outside
  // it is refused, not clipped.
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > W || r.y + r.h > H) return -1;
  // swscale's vector code for YUV to RGB takes pixels in pairs: into an odd width it falls
  // back on its plain code, four times slower (3.6 ms against 0.85 for 1280x720 into 981
  // columns). One column less costs nothing to see where the picture is scaled anyway; the
  // background fills it. A picture at its own size keeps every column.
  if (r.w > 1 && r.w % 2 && r.w != frame->width) --r.w;
  SwsContext *sws = Scaler(frame, r.w, r.h, AV_PIX_FMT_BGRA);
  if (!sws) return -1;
  auto holder = pool_.Take();
  int lineSize = AlignedRow(W * 4);
  uint8_t *pixels = holder->Pixels(size_t(lineSize) * size_t(H));
  uint8_t *target[4] = {pixels + ptrdiff_t(r.y) * lineSize + ptrdiff_t(r.x) * 4};
  int targetLineSize[4] = {lineSize};
  // Bottom-up rows (negative line sizes) are read top-down by the scaler itself.
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, target, targetLineSize);
  // The background only where the video does not cover it, and after it: the scaler's
  // vector code may write a few pixels past the end of each row.
  uint32_t bg = Opaque(background_);
  // Four bands that do not overlap: above, left, right and below. With W = 1280, r.x = 160 and r.w
  // = 960, the right one starts at 1120 and is 160 wide; bands without width or height draw
  // nothing.
  FillPixels(pixels, lineSize, 0, 0, W, r.y, bg);
  FillPixels(pixels, lineSize, 0, r.y, r.x, r.h, bg);
  FillPixels(pixels, lineSize, r.x + r.w, r.y, W - r.x - r.w, r.h, bg);
  FillPixels(pixels, lineSize, 0, r.y + r.h, W, H - r.y - r.h, bg);
  if (HasAlpha(frame->format))
    for (int y = r.y; y < r.y + r.h; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(pixels + ptrdiff_t(y) * lineSize);
      for (int x = r.x; x < r.x + r.w; ++x) {
        uint32_t src = row[x];
        row[x] = bg;
        BlendOver(row[x], src);
      }
    }
  holder->Format = THostPictureFormat::RGB32;
  holder->Width = holder->AreaWidth = W;
  holder->Height = holder->AreaHeight = H;
  holder->Data[0] = pixels;
  holder->LineSize[0] = lineSize;
  holder->DisplayRect = {r.x, r.y, r.w, r.h};
  drawing_ = std::move(holder);
  return 0;
}

// The picture keeps the frame's own size; r is passed on in DisplayRect for the host to scale to.
// Frames in another format, or with a line size that is not positive, go through the scaler, which
// writes them as top-down planes.
int THostVideoSink::TakeYUV(const AVFrame *frame, const SDL_Rect &r) {
  auto holder = pool_.Take();
  const int *ls = frame->linesize;
  int w = frame->width, h = frame->height;
  if (frame->format == AV_PIX_FMT_YUV420P && ls[0] > 0 && ls[1] > 0 && ls[2] > 0) {
    // The decoded planes themselves: a reference, no copy.
    if (!holder->Frame) holder->Frame.reset(av_frame_alloc());
    // av_frame_ref needs an empty destination, which holds because Take clears the picture first.
    // The reference keeps the decoder's planes alive for as long as the picture shows them.
    if (!holder->Frame || av_frame_ref(holder->Frame.get(), frame) < 0) return -1;
    for (int i = 0; i < 3; ++i) {
      holder->Data[i] = holder->Frame->data[i];
      holder->LineSize[i] = holder->Frame->linesize[i];
    }
  } else {
    SwsContext *sws = Scaler(frame, w, h, AV_PIX_FMT_YUV420P);
    if (!sws) return -1;
    // Chroma is halved and rounded up, so that an odd last column or row keeps its colour. 981 x
    // 721 gives luma rows of 1024 bytes and 361 chroma rows of 512.
    int lumaSize = AlignedRow(w), chromaSize = AlignedRow((w + 1) / 2), chromaRows = (h + 1) / 2;
    size_t lumaBytes = size_t(lumaSize) * h, chromaBytes = size_t(chromaSize) * chromaRows;
    uint8_t *pixels = holder->Pixels(lumaBytes + 2 * chromaBytes);
    uint8_t *planes[4] = {pixels, pixels + lumaBytes, pixels + lumaBytes + chromaBytes};
    int lineSizes[4] = {lumaSize, chromaSize, chromaSize};
    sws_scale(sws, frame->data, frame->linesize, 0, h, planes, lineSizes);
    for (int i = 0; i < 3; ++i) {
      holder->Data[i] = planes[i];
      holder->LineSize[i] = lineSizes[i];
    }
  }
  holder->Format = THostPictureFormat::YUV420P;
  TPictureColour colour = PictureColourOf(frame);
  holder->ColourSpace = int(colour.Matrix);
  holder->FullRange = colour.FullRange;
  holder->Width = w;
  holder->Height = h;
  holder->AreaWidth = areaWidth_;
  holder->AreaHeight = areaHeight_;
  holder->DisplayRect = {r.x, r.y, r.w, r.h};
  drawing_ = std::move(holder);
  return 0;
}

int THostVideoSink::UploadPicture(TPlaySession &, TFrameSlot &slot, const SDL_Rect &rect) {
  return Compose(slot.Frame.get(), rect);
}

void THostVideoSink::DrawPicture(TPlaySession &, TFrameSlot &picture, const TFrameSlot *subtitle,
                                 const SDL_Rect &rect) {
  // A redraw: the picture shown last, for the area as it is now.
  if (!drawing_ && Compose(picture.Frame.get(), rect) < 0) return;
  if (subtitle && drawing_->Format == THostPictureFormat::RGB32) BlendSubtitle(*subtitle, rect);
}

int THostVideoSink::UploadSubtitle(TPlaySession &, TFrameSlot &sp) {
  if (format_ != THostPictureFormat::RGB32) return 0;
  // The subtitle is drawn into a buffer that outlives the drawing, so that later drawings can
  // blend it again. A new size discards what the buffer held; at the same size, pixels outside the
  // new rectangles stay.
  if (sp.Width != subtitleWidth_ || sp.Height != subtitleHeight_) {
    subtitleWidth_ = sp.Width;
    subtitleHeight_ = sp.Height;
    subtitle_.assign(size_t(sp.Width) * size_t(sp.Height), 0);
  }
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    AVSubtitleRect *r = sp.Sub.rects[i];
    if (r->w == 0 || r->h == 0) continue;
    // Source and target sizes are equal: this only turns palette indices into 32-bit pixels, and
    // the stretching waits for BlendSubtitle.
    subtitleScaler_.reset(sws_getCachedContext(subtitleScaler_.release(), r->w, r->h,
                                               AV_PIX_FMT_PAL8, r->w, r->h, AV_PIX_FMT_BGRA, 0,
                                               nullptr, nullptr, nullptr));
    if (!subtitleScaler_) {
      GetLogger()->Log(&player_, llFatal, ConversionContextFailedText);
      return -1;
    }
    uint8_t *target[4] = {reinterpret_cast<uint8_t *>(subtitle_.data() + size_t(r->y) * subtitleWidth_ + r->x)};
    int targetLineSize[4] = {subtitleWidth_ * 4};
    sws_scale(subtitleScaler_.get(), r->data, r->linesize, 0, r->h, target, targetLineSize);
  }
  return 0;
}

void THostVideoSink::BlendSubtitle(const TFrameSlot &sp, const SDL_Rect &rect) {
  int sw = subtitleWidth_, sh = subtitleHeight_;
  if (sw <= 0 || sh <= 0) return;
  THostPictureHolder &p = *drawing_;
  auto *base = p.Canvas();
  // Each rectangle of the subtitle, stretched with the picture into its display rectangle.
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    const AVSubtitleRect *r = sp.Sub.rects[i];
    if (r->w <= 0 || r->h <= 0) continue;
    // Both edges are mapped from the subtitle's coordinates, so rectangles that touch there touch
    // here too. With sw = 720, rect.x = 160 and rect.w = 960, the columns from 180 to 540 become
    // 400 to 880. The products are 64-bit because two ints could overflow.
    int x0 = rect.x + int(int64_t(r->x) * rect.w / sw);
    int x1 = rect.x + int(int64_t(r->x + r->w) * rect.w / sw);
    int y0 = rect.y + int(int64_t(r->y) * rect.h / sh);
    int y1 = rect.y + int(int64_t(r->y + r->h) * rect.h / sh);
    for (int y = y0; y < y1; ++y) {
      // Goes back from the picture's row to a subtitle row, rounding down and without filtering:
      // with sh = 576 and rect.h = 720, row 100 of the rectangle reads row 80.
      int sy = std::min(sh - 1, int(int64_t(y - rect.y) * sh / rect.h));
      auto *row = reinterpret_cast<uint32_t *>(base + ptrdiff_t(y) * p.LineSize[0]);
      const uint32_t *src = subtitle_.data() + size_t(sy) * sw;
      for (int x = x0; x < x1; ++x) {
        uint32_t s = src[std::min(sw - 1, int(int64_t(x - rect.x) * sw / rect.w))];
        if (s >> 24) BlendOver(row[x], s);
      }
    }
  }
}

void THostVideoSink::DrawOverlay(TPlaySession &, const TOverlayImage &overlay,
                                 const SDL_Rect &rect) {
  // YUV420P pictures are the video alone; the sound's pictures are RGB32.
  if (overlay.Empty() || !drawing_ || drawing_->Format != THostPictureFormat::RGB32) return;
  THostPictureHolder &p = *drawing_;
  uint8_t *base = p.Canvas();
  const SDL_Rect &box = overlay.Box;
  int x0 = std::max(0, rect.x + box.x), y0 = std::max(0, rect.y + box.y);
  int x1 = std::min(areaWidth_, rect.x + box.x + box.w), y1 = std::min(areaHeight_, rect.y + box.y + box.h);
  for (int y = y0; y < y1; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(base + ptrdiff_t(y) * p.LineSize[0]);
    // Shifted back by rect.x, so that src and row take the same x: with rect.x = 100 and box.x =
    // 20, the loop starts at src[120], which is the overlay's column 20.
    const uint32_t *src = overlay.Pixels.data() + size_t(y - rect.y) * overlay.Width - rect.x;
    for (int x = x0; x < x1; ++x)
      if (src[x] >> 24) BlendOver(row[x], src[x]);
  }
}

void THostVideoSink::SubtitleExpired(TPlaySession &, const TFrameSlot &sp) {
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    const AVSubtitleRect *r = sp.Sub.rects[i];
    // The clamps hold the wipe inside the buffer: in 720 columns, a rectangle at 700 that is 50
    // wide clears 20. With no buffer, as after CloseOutput, nothing is written.
    int x = std::clamp(r->x, 0, subtitleWidth_), y = std::clamp(r->y, 0, subtitleHeight_);
    int w = std::clamp(r->w, 0, subtitleWidth_ - x), h = std::clamp(r->h, 0, subtitleHeight_ - y);
    for (int row = y; row < y + h; ++row)
      std::fill_n(subtitle_.data() + size_t(row) * subtitleWidth_ + x, w, 0u);
  }
}

void THostVideoSink::FillRect(int x, int y, int w, int h) {
  THostPictureHolder &p = Canvas();
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, areaWidth_), y1 = std::min(y + h, areaHeight_);
  if (x1 <= x0 || y1 <= y0) return;
  FillPixels(p.Canvas(), p.LineSize[0], x0, y0, x1 - x0, y1 - y0,
             Opaque(drawColor_));
}

int THostVideoSink::PrepareSpectrum(TPlaySession &, int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  // An unchanged size keeps the columns drawn so far; a new one starts from zeros, which
  // ShowSpectrum turns into opaque black.
  if (width != spectrumWidth_ || height != spectrumHeight_) {
    spectrumWidth_ = width;
    spectrumHeight_ = height;
    spectrum_.assign(size_t(width) * size_t(height), 0);
  }
  return 0;
}

bool THostVideoSink::LockSpectrumColumn(TPlaySession &, int column, uint8_t *&pixels, int &pitch) {
  if (column < 0 || column >= spectrumWidth_) return false;
  // This is the column's top pixel in the kept picture itself, and pitch leads to the one below
  // it: 3200 bytes at 800 columns. Before PrepareSpectrum the width is 0 and every column is
  // refused.
  pixels = reinterpret_cast<uint8_t *>(spectrum_.data() + column);
  pitch = spectrumWidth_ * 4;
  return true;
}

void THostVideoSink::ShowSpectrum(TPlaySession &) {
  THostPictureHolder &p = Canvas();
  int w = std::min(spectrumWidth_, areaWidth_), h = std::min(spectrumHeight_, areaHeight_);
  auto *base = p.Canvas();
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(base + ptrdiff_t(y) * p.LineSize[0]);
    const uint32_t *src = spectrum_.data() + size_t(y) * spectrumWidth_;
    for (int x = 0; x < w; ++x) row[x] = src[x] | HostOpaque;
  }
}

void THostVideoSink::Present(TPlaySession &, const TPresentation &what) {
  if (what.Visualisation) Canvas();
  if (!drawing_) return;
  // Moving empties drawing_, so the sink keeps no reference beyond the pool's, and the picture can
  // be reused once the host lets go.
  std::shared_ptr<THostPictureHolder> picture = std::move(drawing_);
  picture->NewPicture = what.NewPicture;
  picture->PTS = what.Pts;
  picture->Visualisation = what.Visualisation;
  THostPictureEvent handler = settings_.OnHostPicture.Get();
  if (!handler) return;
  // An exception from the host's handler is logged and goes no further, so it does not unwind the
  // play thread's work.
  try {
    handler(&player_, std::move(picture));
  } catch (const std::exception &e) {
    GetLogger()->Log(&player_, llError, std::string(HostPictureErrorText) + e.what());
  } catch (...) {
    GetLogger()->Log(&player_, llError, std::string(HostPictureErrorText) + "unknown exception");
  }
}

void THostVideoSink::CloseOutput() {
  // Comes before ReleaseFrames, which passes over pictures that someone besides the pool still
  // holds.
  drawing_.reset();
  pool_.ReleaseFrames();
  spectrum_.clear();
  subtitle_.clear();
  // The sizes go to 0 together with the buffers: had they stayed, UploadSubtitle or
  // PrepareSpectrum at the same size would skip its assign and leave an empty vector to be written
  // through.
  spectrumWidth_ = spectrumHeight_ = subtitleWidth_ = subtitleHeight_ = 0;
}

} // namespace ziv
