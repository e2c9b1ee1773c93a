#pragma once
// Turns a decoded picture of any pixel format into a 32-bit BGRA bitmap and back, through the
// media libraries' scaler. Scaler contexts, the RGB buffer and the bitmap are kept between
// calls: same-sized pictures cost no allocation after the first.
#include <cstdint>
#include <memory>
#include <string>

#include "binding/AVUtilStubs.h"
#include "binding/SwScaleStubs.h"
#include "inspect/Bitmap.h"

namespace ziv {

class TFormatConverter {
public:
  static constexpr int BitsPerPixel = 32;
  static constexpr AVPixelFormat RGBFormat = AV_PIX_FMT_BGRA;

  TFormatConverter();
  TFormatConverter(const TFormatConverter &) = delete;
  TFormatConverter &operator=(const TFormatConverter &) = delete;

  void Reset();
  bool ToRGB(const uint8_t *const srcPlanes[], const int srcLineSizes[], bool copyToBitmap,
             int height, int width, AVPixelFormat srcFormat);
  // Both need a successful ToRGB before; otherwise they raise EAssertionFailed.
  void CopyToBitmap();
  void CopyFromBitmap();
  bool FromRGB(uint8_t *const dstPlanes[], const int dstLineSizes[], int height, int width,
               AVPixelFormat dstFormat);

  TBitmap &Bitmap() { return bitmap_; }
  bool Converted() const { return converted_; }
  int BufferSize() const { return bufferSize_; }
  const std::string &LastError() const { return lastError_; }
  int ScaleFlags = SWS_BICUBIC;

private:
  struct TFreeBuffer {
    void operator()(uint8_t *p) const { av_free(p); }
  };
  struct TFreeScaler {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
  };
  void RequireConverted() const;

  TBitmap bitmap_;
  std::unique_ptr<uint8_t, TFreeBuffer> buffer_;
  int bufferSize_ = 0;
  uint8_t *picture_[4] = {};
  int pictureLineSizes_[4] = {};
  bool converted_ = false;
  std::unique_ptr<SwsContext, TFreeScaler> toRGB_, fromRGB_;
  std::string lastError_;
};

} // namespace ziv
