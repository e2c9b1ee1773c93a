#pragma once
// The colours of YUV pictures: which matrix and range a picture is shown with, whether SDL's
// own conversion shows it exactly or the picture is turned into RGB first, and the scaler set
// up for it. One decision for the filter graph, both outputs and every renderer, so that a
// picture looks the same wherever it is shown.
#include "binding/AVUtilStubs.h"
#include "binding/SwScaleStubs.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

// SDL 2 chooses BT.709 for untagged pictures above this many rows, BT.601 otherwise; mpv does
// so too, and takes pictures this wide or wider as BT.709 as well.
inline constexpr int StandardDefinitionRows = 576;
inline constexpr int HighDefinitionColumns = 1280;

struct TPictureColour {
  AVColorSpace Matrix = AVCOL_SPC_SMPTE170M;
  bool FullRange = false;
};

// A YUV format (not RGB, not gray, not a palette).
bool IsYUVFormat(int pixelFormat);
// A matrix the scaler knows by its tag; any other (unspecified, reserved, YCgCo, ...) is
// guessed.
bool IsKnownMatrix(AVColorSpace space);
// The matrix of an untagged picture decoded at width x height: full range is JPEG's BT.601;
// otherwise BT.709 for HD sizes and BT.601 below, by the size the picture was decoded at
// (turned upright, an SD picture may be taller than SD).
AVColorSpace GuessedMatrix(int width, int height, bool fullRange);
// The picture's colour from its tags (full range also for the yuvj formats), its size
// deciding where it names no matrix.
TPictureColour PictureColourOf(const AVFrame *frame);

// SDL's conversion that shows the colour exactly: false where SDL 2.26 has none (full-range
// BT.709, BT.2020, SMPTE 240M, FCC), and the picture must be converted by the scaler.
bool SDLConversionOf(const TPictureColour &colour, SDL_YUV_CONVERSION_MODE &mode);
// SDL's conversion shows this picture exactly: its colour has one, and its size is even (a YUV
// texture of an odd size is shown with errors all over it: 26 dB against ffmpeg's decode with
// the software renderer, 41 with OpenGL, for 317x239).
bool SDLShowsYUV(const AVFrame *frame, SDL_YUV_CONVERSION_MODE &mode);
// A picture the display takes as YUV: 8 bits, chroma halved across (and down), no alpha, one
// that SDL shows exactly. Every other YUV picture is turned into RGB before it is shown,
// so that neither its chroma nor its depth is reduced.
bool DisplayKeepsYUV(const AVFrame *frame);

// Sets the scaler's matrix and range for converting frame: the frame's own for its source, and
// the same for a YUV target (the layout changes, not the colours). Nothing for an RGB source,
// nor when the scaler already has them (setting them rebuilds its tables).
void SetScalerColour(SwsContext *sws, const AVFrame *frame, int targetFormat);

} // namespace ziv
