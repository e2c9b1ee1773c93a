#include "player/video/PictureHalving.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ziv {

namespace {

// The rounded mean of the 2x2 pixels under `count` pixels of one row of the result.
void HalveRowPlain(const uint8_t *top, const uint8_t *bottom, uint8_t *to, int count) {
  for (int x = 0; x < count; ++x, top += 8, bottom += 8, to += 4)
    for (int c = 0; c < 4; ++c)
      to[c] = uint8_t((top[c] + top[c + 4] + bottom[c] + bottom[c + 4] + 2) >> 2);
}

#if defined(__SSE2__)
// Two pixels of the result from four of each row, as 16-bit channel sums.
inline __m128i PairSums(__m128i top, __m128i bottom, __m128i zero, __m128i two) {
  __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  left = _mm_add_epi16(left, _mm_srli_si128(left, 8));
  right = _mm_add_epi16(right, _mm_srli_si128(right, 8));
  return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(left, right), two), 2);
}

// Four pixels of the result at a time; the plain loop takes the rest of the row.
void HalveRow(const uint8_t *top, const uint8_t *bottom, uint8_t *to, int count) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const uint8_t *t = top + x * 8, *b = bottom + x * 8;
    __m128i first = PairSums(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), zero, two);
    __m128i second =
        PairSums(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16)), zero, two);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x * 4), _mm_packus_epi16(first, second));
  }
  HalveRowPlain(top + x * 8, bottom + x * 8, to + x * 4, count - x);
}
#else
void HalveRow(const uint8_t *top, const uint8_t *bottom, uint8_t *to, int count) {
  HalveRowPlain(top, bottom, to, count);
}
#endif

} // namespace

void HalvePicture(const uint8_t *from, int fromPitch, uint8_t *to, int toPitch, int width,
                  int height) {
  for (int y = 0; y < height; ++y, to += toPitch) {
    const uint8_t *top = from + ptrdiff_t(fromPitch) * (2 * y);
    HalveRow(top, top + fromPitch, to, width);
  }
}

} // namespace ziv
