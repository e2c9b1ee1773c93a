// The picture converter on real scaler contexts: YUV pictures of known colours to the
// bottom-up BGRA bitmap and back.
#include <cstring>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "inspect/FFUtils.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

struct TFrameDeleter {
  // av_frame_free also sets the pointer it is given to null; here that is only the local copy.
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

// A YUV 4:2:0 picture whose top half is red and bottom half green, made with the scaler.
TFramePtr RedOverGreen(int width, int height) {
  // Four bytes a pixel with no padding between rows, which is why the source stride below is
  // exactly width * 4.
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t *p = &bgra[(size_t(y) * width + x) * 4];
      bool top = y < height / 2;
      // Byte order is B, G, R, A: a top pixel is 0, 0, 255, 255 and a bottom one 0, 255, 0, 255.
      p[0] = 0, p[1] = top ? 0 : 255, p[2] = top ? 255 : 0, p[3] = 255;
    }
  TFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  // Needs format, width and height set first. It may pad the rows, so readers step by linesize and
  // not by width.
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  SwsContext *sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t *src[1] = {bgra.data()};
  int srcStride[1] = {width * 4};
  sws_scale(sws, src, srcStride, 0, height, frame->data, frame->linesize);
  sws_freeContext(sws);
  return frame;
}

// Leaves room for the rounding of a trip through YUV: for a wanted 255, 243 still passes and 242
// does not.
bool Near(int value, int wanted) { return std::abs(value - wanted) <= 12; }

class FormatConverterTest : public testing::Test {
protected:
  void SetUp() override { test::LoadPlayerLibraries(); }
};

TEST_F(FormatConverterTest, APictureBecomesABottomUpBGRABitmap) {
  const int w = 64, h = 48;
  TFramePtr frame = RedOverGreen(w, h);
  TFormatConverter c;
  // Height comes before width in this call, here 48 and then 64; swapped values would still
  // compile.
  ASSERT_TRUE(c.ToRGB(frame->data, frame->linesize, true, h, w, AV_PIX_FMT_YUV420P)) << c.LastError();
  TBitmap &b = c.Bitmap();
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Stride(), 4 * w);
  const uint8_t *top = b.ScanLine(0), *bottom = b.ScanLine(h - 1);
  // Index 2 is red and index 1 green, following the BGRA byte order.
  EXPECT_TRUE(Near(top[2], 255) && Near(top[1], 0)) << int(top[2]) << "," << int(top[1]);
  EXPECT_TRUE(Near(bottom[1], 255) && Near(bottom[2], 0));
  // In memory the bottom row comes first.
  EXPECT_EQ(b.Bits(), bottom);
}

TEST_F(FormatConverterTest, TheBufferGrowsButNeverShrinks) {
  TFormatConverter c;
  TFramePtr small = RedOverGreen(32, 32), large = RedOverGreen(64, 64);
  ASSERT_TRUE(c.ToRGB(small->data, small->linesize, false, 32, 32, AV_PIX_FMT_YUV420P));
  // 32 * 32 * 4 is 4096 bytes. The larger picture raises it to 16384, and it stays there when the
  // small one returns, so BufferSize tells the capacity and not the size of the last picture.
  EXPECT_EQ(c.BufferSize(), 32 * 32 * 4);
  ASSERT_TRUE(c.ToRGB(large->data, large->linesize, false, 64, 64, AV_PIX_FMT_YUV420P));
  EXPECT_EQ(c.BufferSize(), 64 * 64 * 4);
  ASSERT_TRUE(c.ToRGB(small->data, small->linesize, false, 32, 32, AV_PIX_FMT_YUV420P));
  EXPECT_EQ(c.BufferSize(), 64 * 64 * 4);
}

TEST_F(FormatConverterTest, AFailedConversionRefusesTheFollowingCopies) {
  TFormatConverter c;
  TFramePtr frame = RedOverGreen(32, 32);
  // The failure is reported by the return value, but it also clears Converted, and the calls that
  // depend on a converted picture then throw.
  EXPECT_FALSE(c.ToRGB(frame->data, frame->linesize, true, 32, 32, AV_PIX_FMT_NONE));
  EXPECT_EQ(c.LastError(), "Cannot initialize the toRGB conversion context");
  EXPECT_FALSE(c.Converted());
  EXPECT_THROW(c.CopyToBitmap(), EAssertionFailed);
  EXPECT_THROW(c.CopyFromBitmap(), EAssertionFailed);
  EXPECT_THROW(c.FromRGB(frame->data, frame->linesize, 32, 32, AV_PIX_FMT_YUV420P), EAssertionFailed);

  // Formats the scaler does not handle are refused instead of aborting inside it.
  ASSERT_TRUE(c.ToRGB(frame->data, frame->linesize, true, 32, 32, AV_PIX_FMT_YUV420P));
  // AV_PIX_FMT_NB is the number of formats, one past the last valid one. The successful ToRGB just
  // before is needed: without it this call would throw, as above, instead of returning false.
  EXPECT_FALSE(c.FromRGB(frame->data, frame->linesize, 32, 32, AV_PIX_FMT_NB));
  EXPECT_EQ(c.LastError(), "Cannot initialize the fromRGB conversion context");
}

TEST_F(FormatConverterTest, WhatIsDrawnOnTheBitmapGoesBackIntoThePicture) {
  const int w = 64, h = 48;
  TFramePtr frame = RedOverGreen(w, h);
  TFormatConverter c;
  ASSERT_TRUE(c.ToRGB(frame->data, frame->linesize, true, h, w, AV_PIX_FMT_YUV420P));
  // Paint the top-left 16x16 white on the bitmap.
  for (int y = 0; y < 16; ++y) std::memset(c.Bitmap().ScanLine(y), 255, 16 * 4);
  // Has to come between the painting and FromRGB: it takes the bitmap's pixels back into the
  // converter, which then writes them over the same frame.
  c.CopyFromBitmap();
  ASSERT_TRUE(c.FromRGB(frame->data, frame->linesize, h, w, AV_PIX_FMT_YUV420P)) << c.LastError();
  // Row 4, column 4 lies inside the white square. White has a luma of 235 in limited range, so 230
  // leaves a little room for rounding.
  EXPECT_GT(frame->data[0][4 * frame->linesize[0] + 4], 230); // luma of white
  // Column 40 is right of the 16 painted columns, and row 4 is in the red half, rows 0 to 23. Red
  // has a luma of about 81, well under 120.
  EXPECT_LT(frame->data[0][4 * frame->linesize[0] + 40], 120); // red stays red
}

} // namespace
} // namespace ziv
