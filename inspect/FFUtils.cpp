/*
 * Converts a decoded picture to packed BGRA in a buffer of its own, and that buffer to a format
 * the caller names. ToRGB has to succeed first, as it fills the buffer the other steps work on.
 * Drawing on the bitmap reaches FromRGB by way of CopyFromBitmap, since FromRGB reads the buffer
 * and not the bitmap. Unusable formats give false and a text in lastError_.
 */
#include "inspect/FFUtils.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "binding/FFLoad.h"

namespace ziv {

TFormatConverter::TFormatConverter() { Reset(); }

// Forgets the picture but keeps the buffer, the bitmap's pixels and the scaler contexts for the
// next ToRGB.
void TFormatConverter::Reset() {
  std::memset(picture_, 0, sizeof picture_);
  std::memset(pictureLineSizes_, 0, sizeof pictureLineSizes_);
  converted_ = false;
  bitmap_.AlphaDefined = true;
}

void TFormatConverter::RequireConverted() const {
  if (!converted_) throw EAssertionFailed("Assertion failure (FFUtils): no converted picture");
}

bool TFormatConverter::ToRGB(const uint8_t *const srcPlanes[], const int srcLineSizes[],
                             bool copyToBitmap, int height, int width, AVPixelFormat srcFormat) {
  // Cleared up front, so a failed call also invalidates the picture of an earlier successful one.
  converted_ = false;
  // The scaler aborts the process on a format it does not know, rather than failing.
  int size = av_image_get_buffer_size(RGBFormat, width, height, 1);
  if (size <= 0 || srcFormat <= AV_PIX_FMT_NONE || srcFormat >= AV_PIX_FMT_NB ||
      !sws_isSupportedInput(srcFormat)) {
    lastError_ = "Cannot initialize the toRGB conversion context";
    return false;
  }
  bitmap_.SetSize(width, height);
  if (!buffer_ || bufferSize_ < size) {
    buffer_.reset(static_cast<uint8_t *>(av_malloc(size_t(size))));
    // A failed allocation is recorded as size 0 and reported further down, together with a missing
    // scaler context.
    bufferSize_ = buffer_ ? size : 0;
  }
  // Packed BGRA: one plane, rows back to back.
  std::memset(picture_, 0, sizeof picture_);
  std::memset(pictureLineSizes_, 0, sizeof pictureLineSizes_);
  av_image_fill_linesizes(pictureLineSizes_, RGBFormat, width);
  picture_[0] = buffer_.get();

  // The call returns the old context if its parameters still match, otherwise frees it and makes a
  // new one. Hence release(): the unique_ptr must not free it a second time.
  toRGB_.reset(sws_getCachedContext(toRGB_.release(), width, height, srcFormat, width, height,
                                    RGBFormat, ScaleFlags, nullptr, nullptr, nullptr));
  if (!toRGB_ || !buffer_) {
    lastError_ = "Cannot initialize the toRGB conversion context";
    return false;
  }
  sws_scale(toRGB_.get(), srcPlanes, srcLineSizes, 0, height, picture_, pictureLineSizes_);
  converted_ = true;
  if (copyToBitmap) CopyToBitmap();
  return true;
}

// Copies row by row because the buffer runs top-down and the bitmap bottom-up: at 640x480, row 0
// lands at byte 479 * 2560 = 1226240 of the bitmap.
void TFormatConverter::CopyToBitmap() {
  RequireConverted();
  size_t rowBytes = size_t(pictureLineSizes_[0]);
  for (int y = 0; y < bitmap_.Height(); ++y)
    std::memcpy(bitmap_.ScanLine(y), picture_[0] + size_t(y) * rowBytes, rowBytes);
}

void TFormatConverter::CopyFromBitmap() {
  RequireConverted();
  size_t rowBytes = size_t(pictureLineSizes_[0]);
  for (int y = 0; y < bitmap_.Height(); ++y)
    std::memcpy(picture_[0] + size_t(y) * rowBytes, bitmap_.ScanLine(y), rowBytes);
}

bool TFormatConverter::FromRGB(uint8_t *const dstPlanes[], const int dstLineSizes[], int height,
                               int width, AVPixelFormat dstFormat) {
  RequireConverted();
  if (dstFormat <= AV_PIX_FMT_NONE || dstFormat >= AV_PIX_FMT_NB || !sws_isSupportedOutput(dstFormat)) {
    lastError_ = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  fromRGB_.reset(sws_getCachedContext(fromRGB_.release(), width, height, RGBFormat, width, height,
                                      dstFormat, ScaleFlags, nullptr, nullptr, nullptr));
  if (!fromRGB_) {
    lastError_ = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  sws_scale(fromRGB_.get(), picture_, pictureLineSizes_, 0, height, dstPlanes, dstLineSizes);
  return true;
}

} // namespace ziv
