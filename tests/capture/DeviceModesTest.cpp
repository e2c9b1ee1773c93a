// The modes a device lists and the check of a requested mode against them. No camera is
// attached here, so the check runs on the mode list a typical USB camera gives, and the
// listing runs on the real screen and the test generator.
#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/DeviceModes.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// What a common USB camera lists: raw pictures at small sizes, MJPEG up to full HD.
const std::vector<TVideoMode> Camera = {
    {"yuyv422", 640, 480, 640, 480, {30, 15}},
    {"yuyv422", 1280, 720, 1280, 720, {10}},
    {"mjpeg", 1280, 720, 1280, 720, {30}},
    {"mjpeg", 1920, 1080, 1920, 1080, {30}},
};
// A sensor that takes any size up to its own.
const std::vector<TVideoMode> Stepwise = {{"nv12", 0, 0, 1920, 1080, {60, 1}}};

TEST(DeviceModes, ARequestedModeIsCheckedAgainstWhatTheDeviceLists) {
  const struct {
    const std::vector<TVideoMode> *Modes;
    const char *Size, *Rate, *Format;
    const char *Error; // empty: the mode is there
  } cases[] = {
      {&Camera, "", "", "", ""},
      {&Camera, "640x480", "", "", ""},
      {&Camera, "vga", "15", "yuyv422", ""},
      {&Camera, "1280x720", "30", "", ""},        // only the MJPEG mode has 30/s at that size
      {&Camera, "1280x720", "30000/1001", "", ""}, // NTSC rates count as the round one
      {&Camera, "", "", "mjpeg", ""},
      {&Camera, "1920x1080", "", "yuyv422",
       "\"Cam\" has no size 1920x1080 in yuyv422; it offers yuyv422 640x480 at 30, 15/s; "
       "yuyv422 1280x720 at 10/s"},
      {&Camera, "1280x720", "60", "",
       "\"Cam\" cannot give 60 pictures per second at 1280x720; it offers yuyv422 1280x720 at "
       "10/s; mjpeg 1280x720 at 30/s"},
      {&Camera, "", "25", "mjpeg",
       "\"Cam\" cannot give 25 pictures per second in mjpeg; it offers mjpeg 1280x720 at 30/s; "
       "mjpeg 1920x1080 at 30/s"},
      {&Camera, "", "", "h264", "\"Cam\" does not deliver h264; it offers yuyv422 640x480"},
      {&Camera, "big", "", "", "invalid video_size \"big\""},
      {&Camera, "", "fast", "", "invalid framerate \"fast\""},
      {&Stepwise, "1000x500", "60", "nv12", ""},
      {&Stepwise, "3840x2160", "", "", "\"Cam\" has no size 3840x2160; it offers nv12 up to 1920x1080 at 60, 1/s"},
  };
  for (const auto &c : cases) {
    std::string error;
    bool ok = CheckVideoMode("Cam", *c.Modes, c.Size, c.Rate, c.Format, error);
    std::string asked = std::string(c.Size) + " " + c.Rate + " " + c.Format;
    EXPECT_EQ(ok, !*c.Error) << asked << ": " << error;
    if (*c.Error) EXPECT_EQ(error.rfind(c.Error, 0), 0u) << asked << ": " << error;
  }
  std::string error;
  EXPECT_TRUE(CheckVideoMode("Unlisting", {}, "4000x4000", "1000", "", error)) << error;
}

TEST(DeviceModes, TheScreenAndTheTestPatternListWhatTheyTake) {
  test::LoadPlayerLibraries();
  std::string display = test::EnsureDisplay();
  SetTestSourcesEnabled(true);
  TCaptureDevice screen, pattern, tone;
  ASSERT_TRUE(FindCaptureDevice(ccVideo, "Screen " + display, screen));
  ASSERT_TRUE(FindCaptureDevice(ccVideo, TestPatternName, pattern));
  ASSERT_TRUE(FindCaptureDevice(ccAudio, TestToneName, tone));
  SetTestSourcesEnabled(false);

  std::vector<TVideoMode> modes;
  std::string error;
  // Any region of the screen, up to its size, at any rate.
  ASSERT_TRUE(ListVideoModes(screen, modes, error)) << error;
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].Width, 0);
  EXPECT_GT(modes[0].MaxWidth, 0);
  EXPECT_GT(modes[0].MaxHeight, 0);
  EXPECT_TRUE(modes[0].Rates.empty());
  std::string region = std::to_string(modes[0].MaxWidth / 2) + "x" + std::to_string(modes[0].MaxHeight / 2);
  std::string larger = std::to_string(modes[0].MaxWidth + 2) + "x" + std::to_string(modes[0].MaxHeight);
  EXPECT_TRUE(CheckVideoMode(screen.Name, modes, region, "60", "", error)) << error;
  EXPECT_FALSE(CheckVideoMode(screen.Name, modes, larger, "", "", error));

  ASSERT_TRUE(ListVideoModes(pattern, modes, error)) << error;
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(DescribeVideoMode(modes[0]), "any size at any rate");

  EXPECT_FALSE(ListVideoModes(tone, modes, error));
  EXPECT_NE(error.find("no video device"), std::string::npos) << error;
  TAudioModes sound = ListAudioModes(tone);
  EXPECT_EQ(sound.NativeRate, 48000);
  EXPECT_NE(std::find(sound.SampleRates.begin(), sound.SampleRates.end(), 44100), sound.SampleRates.end());
}

} // namespace
} // namespace ziv
