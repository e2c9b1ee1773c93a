#pragma once
// Text drawn over the picture through libass: the text subtitles of the playing stream or of
// a subtitle file, and the short messages of ShowMessage. The tracks are filled by the thread
// that opens a stream or reads a file and by the subtitle decoder thread; the play thread
// renders them at the time of the picture it shows, at the size of its display rectangle,
// into one picture of that size (TOverlayImage) that the video sink lays over the video.
//
// Without libass (it is optional) nothing here draws: text subtitle streams are refused with
// the bitmap-only line and messages go to the log.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/video/AssTrack.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

class TFFBasePlayer;
struct TPlaySession;

inline constexpr const char *AssLibraryFailedText = "libass could not be set up";

// The overlay for one display rectangle: pixels 0xAARRGGBB (bytes B, G, R, A in memory), not
// premultiplied, rows Width apart.
struct TOverlayImage {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
  // The part that is not transparent; empty when nothing shows.
  SDL_Rect Box{0, 0, 0, 0};
  // What differs from the last Compose (the old and the new Box together); empty when
  // nothing does.
  SDL_Rect Dirty{0, 0, 0, 0};
  bool Empty() const { return Box.w <= 0 || Box.h <= 0; }
  bool Changed() const { return Dirty.w > 0 && Dirty.h > 0; }
};

class TTextOverlay {
public:
  // refresh asks the play thread for a drawing (a message came or went while paused).
  TTextOverlay(TFFBasePlayer &player, std::function<void()> refresh);
  ~TTextOverlay();
  TTextOverlay(const TTextOverlay &) = delete;
  TTextOverlay &operator=(const TTextOverlay &) = delete;

  // libass is loaded.
  static bool Available();

  // --- Subtitle streams (the thread opening the stream, then the subtitle decoder) ----
  // Makes the track of a text subtitle stream of session s from its opened codec (its
  // script header); it replaces the previous stream's. False without libass or for a codec
  // that draws bitmaps.
  bool OpenStream(const TPlaySession &s, int stream, const AVCodecContext *codec);
  // Whether stream of s has a track (its subtitles are text drawn here).
  bool HasStream(const TPlaySession &s, int stream);
  // A decoded subtitle of the stream, packet serial serial: the events of an earlier serial
  // (before a seek) are dropped first, so nothing stale shows.
  void AddStreamEvents(const TPlaySession &s, int stream, int serial, const AVSubtitle &sub);

  // --- Subtitle files (the open) -------------------------------------------------------
  // Forgets the tracks of every session but s.
  void ForgetOtherSessions(const TPlaySession &s);
  // The track of a file read whole, listed as index among the streams of s. False without
  // libass.
  bool AddFileTrack(const TPlaySession &s, int index, const std::vector<uint8_t> &header,
                    std::vector<TSubtitleEvent> &events);

  // --- Messages (any thread) -----------------------------------------------------------
  // Shows text from now for that long, replacing the message shown; an empty text or a time
  // of 0 takes it away.
  void SetMessage(const std::string &text, int milliseconds);

  // --- Play thread ---------------------------------------------------------------------
  // The overlay of the picture shown at pts (seconds) in rect, the picture's own size being
  // storageWidth x storageHeight; null without libass.
  const TOverlayImage *Compose(const TPlaySession &s, double pts, const SDL_Rect &rect,
                               int storageWidth, int storageHeight);

private:
  struct TStreamTrack {
    uint64_t Session = 0;
    int Stream = -1;
    int Serial = -1; // of the events in it; -1 while it has none
    TAssTrackPtr Track;
  };
  struct TFileTrack {
    uint64_t Session = 0;
    int Index = -1;
    TAssTrackPtr Track;
  };

  bool EnsureLibrary();
  // The fonts attached to the input (Matroska carries those its ASS subtitles use), given to
  // libass once per session.
  void AddAttachedFonts(const TPlaySession &s);
  ASS_Renderer *EnsureRenderer(TAssRendererPtr &renderer);
  // The subtitle track to show with s now, and the time on its clock; null for none.
  ASS_Track *ChooseTrack(const TPlaySession &s, double pts, long long &ms);
  void Blend(const ASS_Image *images, SDL_Rect &box);
  void Clear(const SDL_Rect &area);
  void RunTimer();

  TFFBasePlayer &player_;
  std::function<void()> refresh_;

  // Every libass call is made under this lock (the library's objects are shared between the
  // tracks' writers and the renderers); a leaf lock.
  std::mutex lock_;
  TAssLibraryPtr library_;
  bool libraryFailed_ = false;
  // Two renderers: the images of one stay valid while the other renders.
  TAssRendererPtr subtitleRenderer_, messageRenderer_;
  TStreamTrack stream_;
  uint64_t fontsOf_ = 0; // the session whose attached fonts were given
  std::vector<TFileTrack> files_;
  TAssTrackPtr message_;
  int64_t messageUntil_ = 0; // av_gettime_relative
  uint64_t messageNumber_ = 0;
  // What the last Compose drew.
  ASS_Track *lastTrack_ = nullptr;
  uint64_t lastMessage_ = 0;
  TOverlayImage image_;

  // Wakes the play thread when a message ends, paused or not (no picture may come then).
  std::thread timer_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
};

} // namespace ziv
