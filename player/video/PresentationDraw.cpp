// The display step of the play thread: what is shown (the current picture in its display
// rectangle with its subtitle, or the sound) handed to the video sink, presented, and counted.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/video/Presentation.h"
#include "player/video/VideoOutput.h"

namespace ziv {

namespace {

// Ends the sink's drawing on every way out of the display step.
class TDrawing {
public:
  explicit TDrawing(TVideoSink &sink) : sink_(sink) {}
  ~TDrawing() { sink_.EndDrawing(); }
  TDrawing(const TDrawing &) = delete;
  TDrawing &operator=(const TDrawing &) = delete;

private:
  TVideoSink &sink_;
};

} // namespace

void TVideoOutput::DisplayStep(TPlaySession &session) {
  TVideoSink &sink = Sink();
  if (sink.BeginDrawing(session, Settings.BackgroundColor.Get()) != dsReady) return;
  TDrawing drawing(sink);
  TPresentation what;
  if (session.AudioSt && session.ShowMode != ShowModeVideo) {
    DrawVisualisation(session);
    what.Visualisation = true;
    // Messages show over the sound's pictures too (no subtitle has a time there).
    DrawTextOverlay(session, nullptr, {session.XLeft, session.YTop, session.Width, session.Height});
  } else if (session.VideoSt) {
    DrawPicture(session, what);
  }
  int64_t start = av_gettime_relative();
  sink.Present(session, what);
  if (!what.NewPicture) return;
  int64_t now = av_gettime_relative();
  Stats.AddPresentTime(now - start);
  Stats.PictureShown(now);
  // Capture inputs stamp their pictures with the wall clock, a network input's timeline
  // puts them on it. (A handler of the host-drawn output that stopped the playback has only
  // asked for its close: the session is there until the play thread takes that request.)
  if (TimedByArrival(session)) {
    TFrameSlot *vp = FrameQueuePeekLast(session.PictureFrames);
    int64_t captured = HookTimestamp(vp->Pts + ArrivalOffset(session), 0);
    if (captured != AV_NOPTS_VALUE) Stats.AddLatency(av_gettime() - captured);
  }
}

void TVideoOutput::DrawPicture(TPlaySession &session, TPresentation &what) {
  // Before the first picture was shown, the slot looked at is the one the video decoder
  // fills (a forced refresh comes then, for a message or an expose): nothing to draw.
  if (!session.PictureFrames.HeadShown) return;
  TFrameSlot *vp = FrameQueuePeekLast(session.PictureFrames);
  // Nothing was ever queued into this slot.
  if (vp->Width <= 0 || vp->Height <= 0 || !vp->Frame || !vp->Frame->data[0]) return;
  TFrameSlot *sp = nullptr;
  // A subtitle file the host named, or chosen instead, takes the place of the stream's.
  if (session.SubtitleSt && session.ExternalSubtitleChoice < 0 &&
      FrameQueueRemaining(session.SubtitleFrames) > 0 && UploadSubtitle(session, *vp, sp) < 0)
    return;

  double aspect = Settings.AspectRatio;
  int width = session.Width, height = session.Height;
  double shape = 0;
  if ((aspect < 0 || std::isnan(aspect)) && width && height)
    shape = double(width) / height;
  else if (aspect > 0)
    shape = aspect;
  SDL_Rect rect = CalculateDisplayRect(session.XLeft, session.YTop, width, height, vp->Width,
                                       vp->Height, vp->SampleAspectRatio, shape);

  TVideoSink &sink = Sink();
  if (!vp->Uploaded) {
    int64_t start = av_gettime_relative();
    if (sink.UploadPicture(session, *vp, rect) < 0) return;
    Stats.AddUploadTime(av_gettime_relative() - start);
    vp->Uploaded = 1;
    session.PictureFrames.LastUploadedSlot = vp;
    what.NewPicture = true;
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

  sink.DrawPicture(session, *vp, sp, rect);
  DrawTextOverlay(session, vp, rect);
  what.Pts = HookTimestamp(vp->Pts, session.StartTime);
}

void TVideoOutput::DrawTextOverlay(TPlaySession &session, const TFrameSlot *picture,
                                   const SDL_Rect &rect) {
  // The host's YUV pictures are the video alone.
  if (picture && HostDrawn() && hostSink_.Format() != THostPictureFormat::RGB32) return;
  // Rendered for the rectangle the picture fills, at the picture's time: the text follows
  // its size, shape and turn, and its clock.
  double pts = picture ? picture->Pts : NAN;
  int width = picture ? picture->Width : rect.w, height = picture ? picture->Height : rect.h;
  if (const TOverlayImage *overlay = overlay_.Compose(session, pts, rect, width, height))
    Sink().DrawOverlay(session, *overlay, rect);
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
  for (unsigned i = 0; i < sp->Sub.num_rects; ++i) {
    AVSubtitleRect *r = sp->Sub.rects[i];
    r->x = std::clamp(r->x, 0, sp->Width);
    r->y = std::clamp(r->y, 0, sp->Height);
    r->w = std::clamp(r->w, 0, sp->Width - r->x);
    r->h = std::clamp(r->h, 0, sp->Height - r->y);
  }
  if (Sink().UploadSubtitle(session, *sp) < 0) return -1;
  sp->Uploaded = 1;
  used = sp;
  return 0;
}

} // namespace ziv
