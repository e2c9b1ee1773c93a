// Device options of the test devices whose values are not what their names say: a size or a
// rate with more text after it must not set other generator options or add filters. Found by
// the capture-names fuzz target ("32x24:size=64x48" gave a 64x48 picture).
#include <gtest/gtest.h>

#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

struct TOptionCase {
  const char *Name;
  const char *Key, *Value;
  int Width, Height; // 0: the open must fail
};

void PrintTo(const TOptionCase &c, std::ostream *out) { *out << c.Name; }

const TOptionCase Cases[] = {
    {"PlainSize", "video_size", "64x48", 64, 48},
    {"SizeAbbreviation", "video_size", "qqvga", 160, 120},
    {"SizeWithAnotherOption", "video_size", "32x24:size=64x48", 0, 0},
    {"SizeWithAFilter", "video_size", "32x24,hflip", 0, 0},
    {"RateWithAFilter", "framerate", "10,vflip", 0, 0},
    {"RateWithAnotherOption", "framerate", "10:size=64x48", 0, 0},
    {"PlainRate", "framerate", "12.5", 640, 480},
};

class CaptureOptionValuesTest : public testing::TestWithParam<TOptionCase> {};

TEST_P(CaptureOptionValuesTest, TheValueIsASizeOrRateOrTheOpenFails) {
  test::LoadPlayerLibraries();
  SetTestSourcesEnabled(true);
  test::TLogCapture log;
  const TOptionCase &c = GetParam();
  AVDictionary *options = nullptr;
  av_dict_set(&options, c.Key, c.Value, 0);
  AVFormatContext *context = avformat_alloc_context();
  int ret = avformat_open_input(&context, (std::string("video=") + TestPatternName).c_str(),
                                CaptureInputFormat(), &options);
  av_dict_free(&options);
  if (c.Width == 0) {
    EXPECT_EQ(ret, AVERROR(EINVAL));
    EXPECT_TRUE(log.WaitFor(std::string("Video device \"") + TestPatternName + "\": invalid " + c.Key +
                            " \"" + c.Value + "\""));
  } else {
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(context->nb_streams, 1u);
    EXPECT_EQ(context->streams[0]->codecpar->width, c.Width);
    EXPECT_EQ(context->streams[0]->codecpar->height, c.Height);
    avformat_close_input(&context);
  }
  SetTestSourcesEnabled(false);
}

INSTANTIATE_TEST_SUITE_P(Values, CaptureOptionValuesTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TOptionCase> &info) {
                           return std::string(info.param.Name);
                         });

} // namespace
} // namespace ziv
