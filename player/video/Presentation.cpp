// Pictures on their way from the video decoder thread into the picture queue: the picture
// hooks, queueing, the default window size, and the bitmap of the current picture.
#include "player/video/Presentation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "player/engine/FFBasePlay.h"
#include "player/video/VideoOutput.h"

namespace ziv {

const std::vector<int> &DisplayPixelFormats() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<int> formats = [] {
    std::vector<int> list;
    for (const TTextureFormat &entry : TextureFormatMap) list.push_back(entry.Format);
    list.push_back(AV_PIX_FMT_NONE);
    return list;
  }();
  return formats;
}

Uint32 TextureFormatOf(int pixelFormat) {
  for (const TTextureFormat &entry : TextureFormatMap)
    if (entry.Format == pixelFormat) return entry.Texture;
  return SDL_PIXELFORMAT_UNKNOWN;
}

SDL_BlendMode TextureBlendModeOf(int pixelFormat) {
  switch (pixelFormat) {
  case AV_PIX_FMT_ARGB:
  case AV_PIX_FMT_RGBA:
  case AV_PIX_FMT_ABGR:
  case AV_PIX_FMT_BGRA:
    return SDL_BLENDMODE_BLEND;
  default:
    return SDL_BLENDMODE_NONE;
  }
}

SDL_Rect CalculateDisplayRect(int areaX, int areaY, int areaWidth, int areaHeight, int picWidth,
                              int picHeight, AVRational sar, double aspect) {
  AVRational shape{1, 1};
  if (aspect > 0) {
    shape = av_d2q(aspect, AspectRatioPrecision);
  } else if (picWidth > 0 && picHeight > 0) {
    if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
    av_reduce(&shape.num, &shape.den, int64_t(sar.num) * picWidth, int64_t(sar.den) * picHeight,
              INT_MAX);
  }
  if (shape.num <= 0 || shape.den <= 0) shape = {1, 1};
  // Rounded to the nearest pixel, not down to an even one: a picture of an odd size shown at
  // its own size is copied pixel for pixel, not stretched by one column or row.
  int64_t height = areaHeight;
  int64_t width = av_rescale(height, shape.num, shape.den);
  if (width > areaWidth) {
    width = areaWidth;
    height = av_rescale(width, shape.den, shape.num);
  }
  SDL_Rect rect;
  rect.x = int(areaX + (areaWidth - width) / 2);
  rect.y = int(areaY + (areaHeight - height) / 2);
  rect.w = int(std::max<int64_t>(width, 1));
  rect.h = int(std::max<int64_t>(height, 1));
  return rect;
}

int64_t HookTimestamp(double pts, int64_t startTime) {
  // Turning NaN (or a value beyond 64 bits) into an integer is undefined: such a picture has
  // no timestamp.
  double us = std::rint(pts * 1000000.0);
  // The limit lies just below the largest 64-bit value, about 9.22e18, so the cast that follows is
  // defined. For example, pts 12.5 with a start time of 2000000 gives 10500000.
  if (!std::isfinite(us) || std::fabs(us) >= 9.0e18) return AV_NOPTS_VALUE;
  return int64_t(us) - startTime;
}

namespace {

// Runs a hook handler; an exception is logged with the hook's text and never goes further.
// False when the handler raised one.
template <typename F> bool CallHook(TFFBasePlayer &player, const char *errorText, F &&call) {
  try {
    call();
    return true;
  } catch (const std::exception &e) {
    GetLogger()->Log(&player, llError, std::string(errorText) + e.what());
  } catch (...) {
    GetLogger()->Log(&player, llError, std::string(errorText) + "unknown exception");
  }
  return false;
}

} // namespace

// Converts the picture to RGB, lets the handler draw on the bitmap and converts the result back
// into the same frame in its own format. On every early return the frame keeps its decoded pixels,
// and the picture is still queued.
void TVideoOutput::RunVideoHook(AVFrame *frame, int64_t pts) {
  TVideoHookEvent handler = Settings.OnVideoHook.Get();
  if (!handler) return;
  AVPixelFormat format = AVPixelFormat(frame->format);
  if (!hookConverter_.ToRGB(frame->data, frame->linesize, true, frame->height, frame->width,
                            format)) {
    GetLogger()->Log(&player_, llError, hookConverter_.LastError());
    return;
  }
  TBitmap &bitmap = hookConverter_.Bitmap();
  bool update = true;
  {
    std::lock_guard canvas(bitmap.CanvasLock);
    // A failed handler leaves the picture as it was decoded.
    if (!CallHook(player_, VideoHookErrorText, [&] { handler(&player_, bitmap, pts, update); }))
      return;
  }
  if (!update) return;
  // The decoded buffers may be shared (with the codec's reference pictures, for one): the
  // drawing goes into a picture of this frame's own.
  int ret = av_frame_make_writable(frame);
  if (ret < 0) {
    GetLogger()->Log(&player_, llError, ErrorText("av_frame_make_writable() failed", ret));
    return;
  }
  hookConverter_.CopyFromBitmap();
  // av_frame_make_writable() may have moved the picture to new buffers, so the plane pointers are
  // read from the frame again here.
  if (!hookConverter_.FromRGB(frame->data, frame->linesize, frame->height, frame->width, format))
    GetLogger()->Log(&player_, llError, hookConverter_.LastError());
}

void TVideoOutput::RunFrameHook(AVFrame *frame, int64_t pts) {
  TFrameHookEvent handler = Settings.OnFrameHook.Get();
  if (!handler) return;
  // The handler changes the pixels in place: they must belong to this frame alone.
  int ret = av_frame_make_writable(frame);
  if (ret < 0) {
    GetLogger()->Log(&player_, llError, ErrorText("av_frame_make_writable() failed", ret));
    return;
  }
  // Filled only after the frame was made writable, as that call can replace the plane pointers.
  // The handler works on the frame's own memory, so whatever it changed before raising an
  // exception stays in the picture.
  TPicture picture;
  for (int i = 0; i < 3; ++i) {
    picture.Data[i] = frame->data[i];
    picture.LineSize[i] = frame->linesize[i];
  }
  CallHook(player_, FrameHookErrorText, [&] {
    handler(&player_, picture, AVPixelFormat(frame->format), frame->width, frame->height, pts);
  });
}

// The hooks run before a slot is asked for, so the queue receives the finished picture and no slot
// lock is held during a handler. When no slot is to be had the result is -1 and the frame still
// holds its picture.
int TVideoOutput::QueuePicture(TPlaySession &session, AVFrame *frame, int serial, int64_t pos,
                               double duration, double pts) {
  int64_t hookPts = HookTimestamp(pts, session.StartTime);
  if (Settings.VideoHook) RunVideoHook(frame, hookPts);
  if (Settings.FrameHook) RunFrameHook(frame, hookPts);

  TFrameSlot *vp = FrameQueuePeekWritable(session.PictureFrames);
  if (!vp) return -1;
  {
    // GetCurrentPicture takes the same lock, so it cannot convert a slot that is half filled.
    std::lock_guard guard(vp->SlotLock);
    vp->SampleAspectRatio = frame->sample_aspect_ratio;
    // LastUploadedSlot may still point at this slot from its previous picture; with the mark
    // cleared, GetCurrentPicture refuses it until the new picture has been uploaded.
    vp->Uploaded = 0;
    vp->Width = frame->width;
    vp->Height = frame->height;
    vp->Format = frame->format;
    LastPictureWidth = frame->width;
    LastPictureHeight = frame->height;
    vp->Pts = pts;
    vp->Duration = duration;
    vp->Pos = pos;
    vp->Serial = serial;
    UpdateDefaultWindowSize(vp->Width, vp->Height, vp->SampleAspectRatio);
    // Moves the references without copying pixels and leaves the source frame blank, so every
    // field needed from it has to be read before this line.
    av_frame_move_ref(vp->Frame.get(), frame);
  }
  FrameQueuePush(session.PictureFrames);
  session.FramesQueuedSinceSeek += 1;
  return 0;
}

void TVideoOutput::UpdateDefaultWindowSize(int width, int height, AVRational sar) {
  int maxWidth = player_.ScreenWidth > 0 ? player_.ScreenWidth.load() : MaxWindowSide;
  int maxHeight = player_.ScreenHeight > 0 ? player_.ScreenHeight.load() : MaxWindowSide;
  // Without a screen size the picture's own height is the limit; otherwise the shape would be
  // blown up towards 32767. A 720 x 576 picture with sar 16:15 then gives 768 x 576. With a screen
  // size set, small pictures are enlarged to fit it.
  if (maxWidth == MaxWindowSide && maxHeight == MaxWindowSide) maxHeight = height;
  SDL_Rect rect = CalculateDisplayRect(0, 0, maxWidth, maxHeight, width, height, sar, 0);
  Settings.DefaultWidth = rect.w;
  Settings.DefaultHeight = rect.h;
}

void TVideoOutput::ResetState() {
  LastPictureWidth = 0;
  LastPictureHeight = 0;
}

bool TVideoOutput::GetCurrentPicture(TBitmap *&bitmap, int64_t &pts) {
  bitmap = nullptr;
  pts = AV_NOPTS_VALUE;
  TPlaySession *session = player_.Session;
  if (!session || !session->VideoSt) return false;
  TFrameQueue &pictures = session->PictureFrames;
  // The picture drawn last; but between the refresh's step to the next picture (which lets go
  // of the one on screen) and that picture's upload, the one the queue now keeps as shown is
  // the picture of the moment. A slot read just as the refresh let go of it is empty: the
  // look is made again, and the refresh has moved on by then (a few looks cover a run of
  // late pictures dropped one after another).
  for (int look = 0; look <= FrameQueueCapacity; ++look) {
    TFrameSlot *candidates[] = {pictures.LastUploadedSlot,
                                pictures.HeadShown ? FrameQueuePeekLast(pictures) : nullptr};
    for (int i = 0; i < 2; ++i) {
      TFrameSlot *slot = candidates[i];
      if (!slot) continue;
      std::lock_guard guard(slot->SlotLock);
      AVFrame *frame = slot->Frame.get();
      if ((i == 0 && !slot->Uploaded) || !frame || !frame->data[0] || frame->format < 0 ||
          frame->format >= AV_PIX_FMT_NB)
        continue;
      if (!pictureConverter_.ToRGB(frame->data, frame->linesize, true, frame->height,
                                   frame->width, AVPixelFormat(frame->format))) {
        player_.ReportError(pictureConverter_.LastError(), false);
        return false;
      }
      bitmap = &pictureConverter_.Bitmap();
      pts = HookTimestamp(slot->Pts, session->StartTime);
      return true;
    }
    if (!pictures.HeadShown) break; // nothing shown yet
  }
  return false;
}

} // namespace ziv
