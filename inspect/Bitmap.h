#pragma once
// The component set's own 32-bit bitmap: BGRA pixels, rows of 4 x width bytes stored bottom-up,
// as desktop bitmaps are. A picture hook draws on it while holding its canvas lock.
#include <cstdint>
#include <mutex>
#include <vector>

namespace ziv {

class TBitmap {
public:
  static constexpr int BytesPerPixel = 4;

  void SetSize(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    bits_.assign(size_t(width) * height * BytesPerPixel, 0);
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return width_ * BytesPerPixel; }
  // Row y counted from the top; the last row in memory is the top one.
  uint8_t *ScanLine(int y) { return bits_.data() + size_t(height_ - 1 - y) * Stride(); }
  const uint8_t *ScanLine(int y) const { return bits_.data() + size_t(height_ - 1 - y) * Stride(); }
  uint8_t *Bits() { return bits_.data(); }

  // Its alpha channel carries meaning (set for the 32-bit format).
  bool AlphaDefined = true;
  // Held by whoever draws on the bitmap while the player may read it.
  std::mutex CanvasLock;

private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> bits_;
};

} // namespace ziv
