// Device options whose values are not what their names say: a size or a rate with more text
// after it must not set other generator options or add filters (found by the capture-names
// fuzz target: "32x24:size=64x48" gave a 64x48 picture), and a number out of its range is
// named with the range.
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

// Numbers out of range (or no numbers), for the sound devices and the screen, fail the open
// with the option, its value and what it takes; never with the option layer's bare "Math
// result not representable". A device name that is wrong is reported as such, whatever the
// options say.
TEST(CaptureOptionRanges, ABadValueIsNamedWithWhatTheOptionTakes) {
  test::LoadPlayerLibraries();
  std::string screen = "Screen " + test::EnsureDisplay(); // 1280x720
  SetTestSourcesEnabled(true);
  const struct {
    std::string Device;
    const char *Options;
    int Code;
    std::string Logged;
  } cases[] = {
      {TestToneName, "channels=1000", AVERROR(EINVAL), "Capture option channels 1000 lies outside 0..8"},
      {TestToneName, "channels=99999999999999999999", AVERROR(EINVAL),
       "Capture option channels 99999999999999999999 lies outside 0..8"},
      {TestToneName, "channels=two", AVERROR(EINVAL), "Capture option channels \"two\" is no whole number"},
      {TestToneName, "sample_rate=9999999", AVERROR(EINVAL),
       "Capture option sample_rate 9999999 lies outside 0..384000"},
      {screen, "grab_x=100000", AVERROR(EINVAL),
       "Video device \"" + screen + "\": grab_x 100000 lies outside the screen 1280x720"},
      {screen, "grab_y=900", AVERROR(EINVAL),
       "Video device \"" + screen + "\": grab_y 900 lies outside the screen 1280x720"},
      {screen, "video_size=320x200 grab_x=1200", AVERROR(EINVAL),
       "Video device \"" + screen + "\": the region 320x200 at 1200,0 does not fit on the screen 1280x720"},
      {screen, "grab_y=-7", AVERROR(EINVAL), "Capture option grab_y -7 lies outside the screen"},
      {screen, "draw_mouse=5", AVERROR(EINVAL), "Capture option draw_mouse 5 lies outside 0..1"},
      {"No Such Microphone", "channels=1000", AVERROR(ENODEV), "device \"No Such Microphone\" not found"},
      {"No Such Camera", "grab_x=100000", AVERROR(ENODEV), "device \"No Such Camera\" not found"},
  };
  test::TLogCapture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Device + " " + c.Options);
    log.Clear();
    // The test devices and the screen by their names; the unknown ones as sound or as video.
    bool video = c.Device == screen || c.Device.find("Camera") != std::string::npos;
    std::string input = (video ? "video=" : "audio=") + c.Device;
    AVDictionary *options = nullptr;
    av_dict_parse_string(&options, c.Options, "=", " ", 0);
    AVFormatContext *context = avformat_alloc_context();
    int ret = avformat_open_input(&context, input.c_str(), CaptureInputFormat(), &options);
    av_dict_free(&options);
    if (ret >= 0) avformat_close_input(&context);
    EXPECT_EQ(ret, c.Code);
    log.Sync();
    EXPECT_TRUE(log.Contains(c.Logged)) << c.Logged;
    EXPECT_FALSE(log.Contains("Math result")) << "the option layer's text";
  }
  SetTestSourcesEnabled(false);
}

} // namespace
} // namespace ziv
