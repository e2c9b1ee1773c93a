#pragma once
// The host-drawn output of the player: instead of drawing into an X11 window through SDL, the
// player hands the host each picture, ready to draw, at its display time. This is the way to
// embed the player where no window of another process can be used (a Wayland desktop), and
// for any toolkit that paints for itself.
//
// Choose it before Open with TCustomPlayer::HostPictureFormat; Open then needs no
// ScreenHandle and the player makes no window (SDL serves the sound only). The drawing area
// is what the host last told through HostWindowResized(width, height), in device pixels;
// before it does, the picture's own display size counts. AspectRatio, the rotation of the
// input (AutoRotate) and its flips follow the same rules as in a window.
//
// OnHostPicture runs on the player's play thread, at the display time of each picture (and
// again for a redraw: a resize, an expose, a change of AspectRatio). The handler
// should return quickly: take the picture (a copy of the shared pointer), hand it to the GUI
// thread (a queued call, a post) and return; it must not wait for the GUI thread, which may
// itself be waiting for the player. It may call any operation of the player: TogglePause
// works at once, Stop (with or without waiting) and a resize are carried out once it
// returns, and Open is refused there with an error (OpenOnOwnThreadText), as from every
// other handler on the player's own threads: open from the main thread instead. Nor may it
// destroy the player, whose destruction waits for this very thread.
//
// The picture stays valid, unchanged, for as long as the host holds a shared pointer to it,
// on any thread, even after the player has been stopped or destroyed: a QImage can wrap its
// planes without a copy. The player takes pictures back when the host lets them go and
// reuses them (it keeps a few), so a host that lets go of each picture once it has painted
// the next one costs no new picture in steady playback.
//
// Video.Stats counts the pictures handed over as shown; its upload time is the conversion,
// its present time the handler's. GetCurrentPicture (Save Picture) and the picture hooks work
// as with a window.
#include <cstdint>
#include <functional>
#include <memory>

#include "binding/FFBaseComponent.h"

namespace ziv {

// What the host wants the pictures in.
enum class THostPictureFormat : int {
  // No host-drawn output: SDL draws into ScreenHandle (or a window of the player's own).
  None = 0,
  // 32 bits per pixel, bytes B, G, R, 255 in memory (QImage::Format_RGB32 on little-endian
  // machines, Cairo's CAIRO_FORMAT_RGB24). The picture is the whole drawing area: the video
  // scaled into its display rectangle, the background colour around it, bitmap subtitles
  // blended over it; for a session that shows its sound (ShowMode waves or spectrum), the
  // visualisation. The host draws it at (0, 0) as it is.
  RGB32 = 1,
  // Planar 8-bit YUV 4:2:0 (Y, then U and V at half width and height, rounded up), for a GL
  // host that scales and converts itself. The picture has the video's own size (the decoded
  // frame's planes themselves when the video already is yuv420p, converted once otherwise);
  // the host scales it into DisplayRect and fills the rest of the area with the background.
  // It carries no subtitles. A session that shows its sound gets its visualisation as RGB32
  // pictures of the area instead (Format tells which a picture is).
  YUV420P = 2,
};

// A rectangle within the drawing area, device pixels.
struct THostRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const THostRect &) const = default;
};

// One picture for the host. Read-only: the player may share its planes with the decoder's
// own picture.
struct THostPicture {
  static constexpr int MaxPlanes = 3;

  THostPictureFormat Format = THostPictureFormat::RGB32;
  // Size of the picture's pixels: the area's for RGB32, the video's own for YUV420P.
  int Width = 0, Height = 0;
  // The planes (one for RGB32, three for YUV420P; the rest null) and their line sizes in
  // bytes, always positive, top row first.
  const uint8_t *Data[MaxPlanes] = {};
  int LineSize[MaxPlanes] = {};
  // The drawing area this picture was made for, and where the video goes in it (for RGB32
  // already drawn there; for the visualisation the whole area).
  int AreaWidth = 0, AreaHeight = 0;
  THostRect DisplayRect;
  // The timestamp the picture hooks receive: microseconds from the start of the input, or
  // INT64_MIN (AV_NOPTS_VALUE) for a picture without one.
  int64_t PTS = INT64_MIN;
  // A picture not handed over before; false for a redraw of the one shown last.
  bool NewPicture = false;
  // The picture shows the sound (waves or spectrum), not the video.
  bool Visualisation = false;
  // YUV420P: the matrix of the planes, numbered as the media libraries number it (AVColorSpace:
  // 1 BT.709, 5 and 6 BT.601, 7 SMPTE 240M, 9 BT.2020, ...; an untagged video has the one the
  // player chose by its decoded size), and whether they use the full range (0-255) rather
  // than the limited one (16-235); the window output converts with the same. RGB32: 0, false.
  int ColourSpace = 0;
  bool FullRange = false;
};

using THostPictureEvent = std::function<void(TFFBaseComponent *Sender,
                                             std::shared_ptr<const THostPicture> APicture)>;

} // namespace ziv
