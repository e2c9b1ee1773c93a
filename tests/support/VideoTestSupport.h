#pragma once
// Helpers for the video output tests: SDL on a private X server, host windows made by the
// test, screenshots of a window, a player whose video side is a TVideoOutput, clips queued into
// its session, and a plain video filter graph.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/HostPicture.h"
#include "player/engine/FFBasePlay.h"
#include "player/video/VideoOutput.h"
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
  // Mean colour of the rectangle (clipped to the picture).
  TRGBColor Mean(int x, int y, int w, int h) const;
  // Number of pixels of the rectangle within tolerance of the colour.
  int Count(int x, int y, int w, int h, TRGBColor color, int tolerance = 40) const;
};
// The window's content as the X server shows it.
TScreenshot Screenshot(TWindowHandle window);
// A picture file (PNG, PPM, ...) read with ImageMagick.
TScreenshot ReadPicture(const std::string &path);
// Takes screenshots until one satisfies ready (true) or milliseconds have passed (false); the
// last one is left in shot.
bool WaitForScreen(TWindowHandle window, const std::function<bool(const TScreenshot &)> &ready,
                   TScreenshot &shot, int milliseconds = 5000);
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
TVideoClip LoadVideoClip(TVideoTestPlayer &player, const std::string &path,
                         bool startPaused = false);
// Starts the video decoder thread and queues every packet of the clip, then its end, all
// before the decoder reads the first, as behind a demuxer far ahead; beforeDecoding runs then
// too (it may set what the decoder looks at, on the serial the start began).
void StartVideoClip(TVideoTestPlayer &player, TVideoClip &clip,
                    const std::function<void()> &beforeDecoding = {});

// Decoded pictures of a clip, in order.
std::vector<TAVFramePtr> DecodeVideo(const std::string &path, int maxFrames = 1000);

// Tests that show pictures in a host window and look at the screen.
class TVideoScreenTest : public testing::Test {
protected:
  void SetUp() override { StartX11SDL(); }
  // The player's front would stop playback before its host window goes.
  void TearDown() override { player.reset(); }

  // Makes the host window (width x height) and the player, whose output draws into it.
  void MakePlayer(int width = 640, int height = 360);
  // Plays the clip through the filters (TestVideoGraph) on the decoder and play threads and
  // waits until `pictures` have been shown.
  void Play(const std::string &clip, const std::string &filters, int width = 640,
            int height = 360, int pictures = 2);
  // The same with the player made (and set up) by the test.
  void StartPlaying(const std::string &clip, const std::string &filters, int pictures = 2);
  // A session on the quarter clip's stream without threads, fed by ShowNow.
  TPlaySession *Prepare(int width = 640, int height = 360);
  // Queues a copy of the picture, makes it the shown one and draws it, on this thread.
  void ShowNow(TPlaySession &s, const AVFrame *frame, double pts = 0.0);

  // The four quarters of the picture in rect (top left, top right, bottom left, bottom
  // right), each by the mean of a patch around its centre; failures are added when report.
  static bool Quarters(const TScreenshot &shot, SDL_Rect rect, const TRGBColor (&colors)[4],
                       const std::string &what, int tolerance = 40, bool report = true);
  static void ExpectQuarters(const TScreenshot &shot, SDL_Rect rect,
                             const TRGBColor (&colors)[4], const std::string &what,
                             int tolerance = 40) {
    Quarters(shot, rect, colors, what, tolerance, true);
  }

  static constexpr TRGBColor Background{0, 64, 0};
  static constexpr TRGBColor Upright[4] = {Red, Lime, Blue, Gray};
  // The quarter clip in 640x360: 480x360 in the middle.
  static constexpr SDL_Rect CentredRect{80, 0, 480, 360};
  std::unique_ptr<THostWindow> host;
  std::unique_ptr<TVideoTestPlayer> player;
};

// An RGB32 picture of the host-drawn output as a screenshot, for the same colour checks.
TScreenshot ShotOf(const THostPicture &p);

} // namespace ziv::test
