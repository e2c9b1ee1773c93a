#pragma once
// The output seam of the video side: what the display step hands its drawing to. The display
// step (PresentationDraw.cpp) decides what is shown and where (the picture with its display
// rectangle and subtitle, or the sound's visualisation) and keeps the figures; a sink puts it
// somewhere. Two sinks exist: SDL's window (TSDLVideoSink, on the render surface) and the
// host-drawn output (THostVideoSink, pictures handed to OnHostPicture). One of them is chosen
// for each open and stays until the next.
//
// Every call but the host-side ones is made on the play thread under PlayLock; the drawing
// calls only between a BeginDrawing that returned dsReady and its EndDrawing.
#include <cstdint>

#include "player/engine/PlaySession.h"
#include "player/video/VideoOutputTypes.h"

namespace ziv {

struct TOverlayImage;

// How a display step may go on after BeginDrawing.
enum TDrawStart {
  dsReady,  // draw, then EndDrawing
  dsSkip,   // nothing can be drawn this time (the output is busy or gone)
  dsClosed, // the output could not be made and the session was closed: touch nothing of it
};

// What was drawn, for the present.
struct TPresentation {
  // A picture not shown before.
  bool NewPicture = false;
  // The sound's visualisation rather than a picture.
  bool Visualisation = false;
  // The picture's hook timestamp.
  int64_t Pts = AV_NOPTS_VALUE;
};

class TVideoSink {
public:
  virtual ~TVideoSink() = default;

  // --- Refresh (play thread) -----------------------------------------------------------
  // Before each refresh step: carries out what the host asked for on other threads (a new
  // ScreenHandle, a new size). False: nothing may be drawn in this step.
  virtual bool PrepareRefresh(TPlaySession &session, double now) = 0;
  // A new size waits to be taken; the refresh keeps running until it is.
  virtual bool ResizePending() = 0;

  // --- Drawing (play thread) -----------------------------------------------------------
  // Makes sure the output exists, sets session.Width/Height to its area when it is made, and
  // clears it to the background.
  virtual TDrawStart BeginDrawing(TPlaySession &session, TRGBColor background) = 0;
  virtual void EndDrawing() = 0;
  // Takes a picture not shown before, to be drawn into rect of the area. 0 or -1.
  virtual int UploadPicture(TPlaySession &session, TFrameSlot &slot, const SDL_Rect &rect) = 0;
  // Takes the drawing of a subtitle (its rectangles, in the size of the subtitle slot) the
  // first time it is due. 0 or -1.
  virtual int UploadSubtitle(TPlaySession &session, TFrameSlot &subtitle) = 0;
  // Draws the picture (uploaded before) into rect, with the uploaded subtitle over it.
  virtual void DrawPicture(TPlaySession &session, TFrameSlot &picture,
                           const TFrameSlot *subtitle, const SDL_Rect &rect) = 0;
  // Lays the text overlay (text subtitles, messages), composed at rect's size, over the
  // picture drawn into rect.
  virtual void DrawOverlay(TPlaySession &session, const TOverlayImage &overlay,
                           const SDL_Rect &rect) = 0;
  // The visualisation's drawing: filled rectangles of one colour ...
  virtual void SetDrawColor(TRGBColor color) = 0;
  virtual void FillRect(int x, int y, int w, int h) = 0;
  // ... and the scrolling spectrum, a picture of the area's size kept between drawings and
  // changed one column at a time (32-bit 0x00RRGGBB pixels, rows pitch bytes apart).
  virtual int PrepareSpectrum(TPlaySession &session, int width, int height) = 0;
  virtual bool LockSpectrumColumn(TPlaySession &session, int column, uint8_t *&pixels,
                                  int &pitch) = 0;
  virtual void UnlockSpectrumColumn(TPlaySession &session) = 0;
  virtual void ShowSpectrum(TPlaySession &session) = 0;
  // Shows what was drawn since BeginDrawing.
  virtual void Present(TPlaySession &session, const TPresentation &what) = 0;

  // A subtitle's time is over (play thread, any time): its drawing is taken back.
  virtual void SubtitleExpired(TPlaySession &session, const TFrameSlot &subtitle) = 0;
  // The session's output ends (play thread or the stopping thread).
  virtual void CloseOutput() = 0;

  // --- Host side (any thread) ----------------------------------------------------------
  virtual void HostResized(int width, int height) = 0;
  virtual void HostExposed() = 0;
};

} // namespace ziv
