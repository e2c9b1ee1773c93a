#pragma once
// Types of the video output that the player front shares with its users: the host window
// handle, colours, show modes, the picture hooks, the settings the video threads read and the
// engine operations the video side calls through a plug.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "binding/AVFilterStubs.h"
#include "inspect/Bitmap.h"
#include "options/FFmpegOpt.h"
#include "player/HostPicture.h"
#include "player/engine/PlayerTypes.h"
#include "player/window/WindowHandle.h"

namespace ziv {

struct TPlaySession;

struct TRGBColor {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRGBColor &) const = default;
};

// A colour that the play thread reads while the application may change it.
class TColorSetting {
public:
  explicit TColorSetting(TRGBColor color) { Set(color); }
  void Set(TRGBColor c) { packed_ = uint32_t(c.R) | uint32_t(c.G) << 8 | uint32_t(c.B) << 16; }
  TRGBColor Get() const {
    uint32_t v = packed_;
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
  }

private:
  std::atomic<uint32_t> packed_{0};
};

// What the render surface shows of a session.
inline constexpr int ShowModeNone = 0;     // not chosen yet: picked at open
inline constexpr int ShowModeVideo = 1;    // the pictures
inline constexpr int ShowModeWaves = 2;    // oscilloscope of the sound
inline constexpr int ShowModeRDFT = 3;     // scrolling spectrum of the sound
inline constexpr int ShowModeNothing = 4;  // background only

// The picture handed to OnFrameHook: the frame's own planes (the first three set).
inline constexpr int PicturePlanes = 8;
struct TPicture {
  uint8_t *Data[PicturePlanes] = {};
  int LineSize[PicturePlanes] = {};
};

using TVideoHookEvent = std::function<void(TFFBaseComponent *Sender, TBitmap &ABitmap,
                                           int64_t APTS, bool &AUpdate)>;
using TFrameHookEvent =
    std::function<void(TFFBaseComponent *Sender, TPicture &APicture, AVPixelFormat APixFmt,
                       int AWidth, int AHeight, int64_t APTS)>;

// Builds the video filter graph for the first picture of a format: fills the freshly
// allocated graph and sets the session's InVideoFilter and OutVideoFilter. 0 or a negative
// library code.
using TVideoGraphBuilder =
    std::function<int(AVFilterGraph *Graph, TPlaySession &Session, AVFrame *Frame)>;

// Settings of the video side. Plain values the video threads read without locking; a change
// during playback takes effect where a thread next reads it.
struct TVideoSettings {
  // 0: the picture's own shape; > 0: forced width/height; < 0: the whole display area.
  std::atomic<double> AspectRatio{0.0};
  // Window size used while ScreenWidth/ScreenHeight are 0; recomputed from each picture.
  std::atomic<int> DefaultWidth{640}, DefaultHeight{480};
  TColorSetting BackgroundColor{{0, 0, 0}};
  TColorSetting ChannelLineColor{{0, 0, 255}};
  TColorSetting WaveColor{{255, 255, 255}};
  std::atomic<bool> VideoHook{false}, FrameHook{false};
  TEventSlot<TVideoHookEvent> OnVideoHook;
  TEventSlot<TFrameHookEvent> OnFrameHook;
  TEventSlot<TNotifyEvent> OnVideoRender;
  // The output of the next Open: SDL's window (None) or pictures for the host.
  std::atomic<THostPictureFormat> HostPictureFormat{THostPictureFormat::None};
  TEventSlot<THostPictureEvent> OnHostPicture;
  // Scaler flags of pictures shown through a conversion.
  std::atomic<int> ScalerFlags{DefaultScalerFlags};
  // Seconds between two drawings of the audio visualisation.
  std::atomic<double> VisualisationPeriod{0.02};
};

// Operations of the engine that the video side calls, plugged in by the player front before
// playback starts (they are not changed while threads run). Each may stay empty.
struct TVideoEngineHooks {
  // Builds the video filter graph; without it no picture gets through.
  TVideoGraphBuilder BuildVideoGraph;
  // Pause when playing, resume when paused; used by frame stepping.
  std::function<void(TPlaySession &)> TogglePause;
  // OnError of the player, on the calling thread.
  std::function<void(TErrorType, const std::string &)> DoError;
  // When the audio device last asked for data (av_gettime_relative), 0 before that.
  std::function<int64_t()> AudioCallbackTime;
  // True while Open stops the previous playback: the window is then not cleared.
  std::function<bool()> ClosingForOpen;
  // Input name shown in the title of a window the player opens itself.
  std::function<std::string()> FileName;
};

} // namespace ziv
