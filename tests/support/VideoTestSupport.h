#pragma once
// Helpers for the video output tests: SDL on a private X server, host windows made by the
// test, screenshots of a window, a player whose video side is a TVideoOutput, clips queued into
// its session, and a plain video filter graph.
#include <cstdint>
#include <string>
#include <vector>

#include "player/FFBasePlay.h"
#include "player/VideoOutput.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv::test {

// Loads the libraries and starts SDL with its X11 video driver (and no sound) on an X server
// of this process's own, so that no other window can cover the ones screenshots are taken of.
void StartX11SDL();

// A window of the test standing in for the application's video panel.
class THostWindow {
public:
  THostWindow(int width, int height);
  ~THostWindow();
  THostWindow(const THostWindow &) = delete;
  THostWindow &operator=(const THostWindow &) = delete;
  TWindowHandle Handle() const { return handle_; }
  void Resize(int width, int height);

private:
  SDL_Window *window_ = nullptr;
  TWindowHandle handle_ = 0;
};

struct TScreenshot {
  int Width = 0, Height = 0;
  std::vector<uint8_t> RGB; // rows top-down, 3 bytes a pixel
  TRGBColor At(int x, int y) const;
  // Number of pixels of the rectangle within tolerance of the colour.
  int Count(int x, int y, int w, int h, TRGBColor color, int tolerance = 40) const;
};
// The window's content as the X server shows it.
TScreenshot Screenshot(TWindowHandle window);
bool Near(TRGBColor a, TRGBColor b, int tolerance = 40);
std::string ToString(TRGBColor c);

inline constexpr TRGBColor Red{255, 0, 0}, Lime{0, 255, 0}, Blue{0, 0, 255}, Gray{128, 128, 128},
    Black{0, 0, 0}, White{255, 255, 255}, Magenta{255, 0, 255};

// A 320x240 clip of four coloured quarters: red top left, lime top right, blue bottom left,
// gray bottom right. `filters` (ffmpeg -vf) may change it; `extra` goes before the output.
std::string QuarterClip(const std::string &name, const std::string &filters = "",
                        const std::string &extra = "", double seconds = 0.4);

// A player whose video side is a TVideoOutput, driven by the engine's play thread.
class TVideoTestPlayer : public TFFBasePlayer {
public:
  TVideoTestPlayer();
  // Stops playback and closes what is left on this thread.
  ~TVideoTestPlayer() override;
  const char *ClassName() const override { return "TVideoTestPlayer"; }
  TVideoOutput Output{*this};
  // A session as a stream open leaves it (Session set).
  TPlaySession *OpenSession(bool startPaused = false);
  void VideoRefresh(TPlaySession &session, double &remainingTime) override {
    Output.VideoRefresh(session, remainingTime);
  }
  void CloseVideoOutput() override { Output.CloseVideoOutput(); }
};

// buffer -> filters (none: linked directly) -> buffersink, accepting any pixel format.
TVideoGraphBuilder TestVideoGraph(const std::string &filters = "");

// The video stream of a clip made the session's: decoder set up, stream and input set.
struct TVideoClip {
  TPlaySession *Session = nullptr;
  std::vector<TAVPacketPtr> Packets;
  int StreamIndex = -1;
};
TVideoClip LoadVideoClip(TVideoTestPlayer &player, const std::string &path);
// Starts the video decoder thread and queues every packet of the clip, then its end.
void StartVideoClip(TVideoTestPlayer &player, TVideoClip &clip);

// Decoded pictures of a clip, in order.
std::vector<TAVFramePtr> DecodeVideo(const std::string &path, int maxFrames = 1000);

} // namespace ziv::test
