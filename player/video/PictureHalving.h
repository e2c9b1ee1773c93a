#pragma once
// Halving a picture of 32-bit pixels in both directions, each pixel of the result the mean of
// the 2x2 pixels it covers: what linear scaling gives at exactly half size, in one pass over
// memory, for a screen shown at half its size.
#include <cstdint>

namespace ziv {

// Writes width x height pixels to `to` (rows `toPitch` bytes apart) from the 2*width x
// 2*height pixels at `from` (rows `fromPitch` bytes apart). Each byte of a pixel is averaged
// on its own, so any order of the four channels gives the same result.
void HalvePicture(const uint8_t *from, int fromPitch, uint8_t *to, int toPitch, int width,
                  int height);

} // namespace ziv
