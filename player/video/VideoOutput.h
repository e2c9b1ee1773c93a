#pragma once
// The video side of a player: everything between a decoded picture and the screen. The player
// front (TCustomPlayer) owns one TVideoOutput and routes its video operations here:
//
//   video decoder thread (VideoDecoder.cpp): packets -> picture -> filter graph -> QueuePicture
//   QueuePicture with the picture hooks (Presentation.cpp) -> PictureFrames
//   play thread: VideoRefresh (VideoRefresh.cpp) decides from the clocks when the next picture
//   is shown -> display step (PresentationDraw.cpp): rectangle, subtitles, or the audio
//   visualisation (Visualisation.cpp) for sessions that show sound -> the video sink of the
//   open (VideoSink.h): SDL's window on the render surface (SDLVideoSink) or the host-drawn
//   output (HostVideoSink).
//
// The surface and its locks are TRenderSurface; figures of the pictures are TPlayerStats.
// Engine operations that the video side needs but does not own come through Hooks.
#include <atomic>
#include <cstdint>

#include "inspect/FFUtils.h"
#include "player/video/HostVideoSink.h"
#include "player/video/PlayerStats.h"
#include "player/video/RenderSurface.h"
#include "player/video/SDLVideoSink.h"
#include "player/video/SubtitleOverlay.h"
#include "player/video/VideoOutputTypes.h"

namespace ziv {

class TFFBasePlayer;
struct TPlaySession;
struct TFrameSlot;

inline constexpr const char *FrameAllocFailedText = "av_frame_alloc() failed";
inline constexpr const char *GetVideoFrameFailedText = "Error: get_video_frame() return %d";
inline constexpr const char *VideoFrameChangedText =
    "Video frame changed from size:%dx%d format:%s serial:%d to size:%dx%d format:%s serial:%d";
inline constexpr const char *GraphAllocFailedText = "avfilter_graph_alloc() failed";
inline constexpr const char *ConfigureVideoFiltersFailedText = "configure_video_filters() failed";
inline constexpr const char *DecoderThreadExceptionText = "%s thread exception: %s";

// Timing of the picture schedule, seconds.
inline constexpr double SyncThresholdMin = 0.04;
inline constexpr double SyncThresholdMax = 0.1;
inline constexpr double FrameDuplicationThreshold = 0.1;
// A filter delay above this is not believed.
inline constexpr double FilterDelayLimit = 1.0;

// How long a message over the picture stays when its sender does not say.
inline constexpr int DefaultMessageMs = 2000;

class TVideoOutput {
public:
  explicit TVideoOutput(TFFBasePlayer &player);
  // Destroys the surface. The player stops playback before.
  ~TVideoOutput();
  TVideoOutput(const TVideoOutput &) = delete;
  TVideoOutput &operator=(const TVideoOutput &) = delete;

  TVideoSettings Settings;
  // Set up by the player front before playback starts.
  TVideoEngineHooks Hooks;
  TRenderSurface Surface;
  TPlayerStats Stats;

  // --- Decoder threads (VideoDecoder.cpp) ------------------------------------------------
  // Start the session's video or subtitle decoder thread ("video_decoder",
  // "subtitle_decoder") on its decoder, which the stream open has set up. 0 or -12.
  int StartVideoDecoder(TPlaySession &session);
  int StartSubtitleDecoder(TPlaySession &session);
  // The thread bodies: they return when the session's queues are aborted or on failure.
  void RunVideoDecoder(TPlaySession &session);
  void RunSubtitleDecoder(TPlaySession &session);

  // --- Pictures (Presentation.cpp) -------------------------------------------------------
  // Runs the picture hooks on frame and queues it (its content moves into the queue).
  // 0, or -1 when the queue is being aborted. Video decoder thread.
  int QueuePicture(TPlaySession &session, AVFrame *frame, int serial, int64_t pos,
                   double duration, double pts);
  // The picture last uploaded for display as a bitmap, with its hook timestamp. Main thread.
  bool GetCurrentPicture(TBitmap *&bitmap, int64_t &pts);
  // Window size for a picture of that size and shape while no screen size is set.
  void UpdateDefaultWindowSize(int width, int height, AVRational sar);
  // Size of the last queued picture (0 after ResetState).
  std::atomic<int> LastPictureWidth{0}, LastPictureHeight{0};
  void ResetState();

  // --- Schedule and drawing --------------------------------------------------------------
  // One step of the picture schedule under PlayLock on the play thread (VideoRefresh.cpp).
  void VideoRefresh(TPlaySession &session, double &remainingTime);
  // Draws the current picture or the visualisation and presents it (PresentationDraw.cpp).
  void DisplayStep(TPlaySession &session);
  // Stores the aspect and has the next refresh draw with it.
  void SetAspectRatio(double value);
  // A short text drawn over the picture for that long; a new one replaces it. Any thread.
  // Without libass it is logged (info) instead.
  void ShowMessage(const std::string &text, int milliseconds);
  // Reads the subtitle files of the open (the one the host named, else those beside a local
  // input) into session.ExternalSubtitles and chooses the one shown (SubtitleFile.cpp).
  void OpenSubtitleFiles(TPlaySession &session);

  // --- Output ----------------------------------------------------------------------------
  // Chooses the sink of the next playback: SDL's window (None) or the host-drawn output.
  // Before the open, with no play thread running.
  void SelectOutput(THostPictureFormat format);
  bool HostDrawn() const { return sink_.load() == &hostSink_; }
  TVideoSink &Sink() { return *sink_.load(); }
  const THostVideoSink &HostSink() const { return hostSink_; }
  void SetScreenHandle(TWindowHandle handle) { Surface.SetScreenHandle(handle); }
  void CloseVideoOutput() { Sink().CloseOutput(); }
  void HostWindowResized(int width, int height) { Sink().HostResized(width, height); }
  void HostWindowExposed() { Sink().HostExposed(); }

private:
  struct TThreadArgs {
    TVideoOutput *Output = nullptr;
    TPlaySession *Session = nullptr;
  };
  static int VideoDecoderThread(void *arg);
  static int SubtitleDecoderThread(void *arg);
  int GetVideoFrame(TPlaySession &session, AVFrame *frame);

  void RunVideoHook(AVFrame *frame, int64_t pts);
  void RunFrameHook(AVFrame *frame, int64_t pts);

  void ExpireSubtitles(TPlaySession &session);

  // The current picture to the sink; what says whether it is new.
  void DrawPicture(TPlaySession &session, TPresentation &what);
  // The subtitle due with picture, uploaded when it was not yet; -1 on failure.
  int UploadSubtitle(TPlaySession &session, const TFrameSlot &picture, TFrameSlot *&used);
  void DrawVisualisation(TPlaySession &session);
  void DrawWaves(TPlaySession &session, int start, int channels);
  void DrawSpectrum(TPlaySession &session, int start, int channels, int bits);

  TFFBasePlayer &player_;
  TSDLVideoSink sdlSink_;
  THostVideoSink hostSink_;
  std::atomic<TVideoSink *> sink_;
  // The video hook's converter (video decoder thread) and GetCurrentPicture's (main thread).
  TFormatConverter hookConverter_, pictureConverter_;
  TThreadArgs videoArgs_, subtitleArgs_;

  // Text subtitles and messages over the picture (SubtitleDecoder.cpp, SubtitleFile.cpp,
  // OnScreenMessage.cpp, the drawing in PresentationDraw.cpp).
  void RunTextSubtitleDecoder(TPlaySession &session, int stream);
  // Over the picture in rect, or (picture null) over the sound's pictures: messages only.
  void DrawTextOverlay(TPlaySession &session, const TFrameSlot *picture, const SDL_Rect &rect);
  // Has the play thread draw again (a message came or went).
  void RefreshForOverlay();
  TTextOverlay overlay_{player_, [this] { RefreshForOverlay(); }};
};

} // namespace ziv
