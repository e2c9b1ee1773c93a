#pragma once
// The capture devices of this machine, named as the "capture" input format opens them:
// cameras (V4L2), the X screen, the sound server's sources (ALSA devices without one), and
// with the test switch two virtual devices made by the media libraries' generators.
#include <string>
#include <vector>

namespace ziv {

enum TCaptureCategory { ccVideo = 0, ccAudio = 1 };

struct TCaptureDevice {
  TCaptureCategory Category;
  std::string Name;   // what the user sees and the input name carries
  std::string Format; // the media libraries' input format that opens it
  std::string Url;    // what that format opens
};

inline constexpr const char *TestPatternName = "Test Pattern";
inline constexpr const char *TestToneName = "Test Tone";

// The virtual test devices are listed when this is on, or when LUMACAP_TEST_SOURCES=1.
void SetTestSourcesEnabled(bool enabled);
bool TestSourcesEnabled();

// In enumeration order; two devices of the same name are both listed.
std::vector<TCaptureDevice> ListCaptureDevices(TCaptureCategory category);
// The first device of that name, as the capture input opens it.
bool FindCaptureDevice(TCaptureCategory category, const std::string &name, TCaptureDevice &device);

// Appends one line per device ("video=NAME" / "audio=NAME" with prefix, else NAME); true when
// the category had devices to enumerate.
bool EnumerateCaptureDevices(std::vector<std::string> &list, int category, bool withPrefix);

// The sources, one function each (capture/*Devices.cpp).
std::vector<TCaptureDevice> ListV4L2Devices();
std::vector<TCaptureDevice> ListScreenDevices();
std::vector<TCaptureDevice> ListPulseSources(bool &serverReached);
std::vector<TCaptureDevice> ListAlsaCaptureDevices();

} // namespace ziv
