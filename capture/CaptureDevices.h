#pragma once
// The capture devices of this machine, named as the "capture" input format opens them:
// cameras (V4L2, and PipeWire's camera nodes), the X screen, the sound server's sources (ALSA devices without one), and
// with the test switch two virtual devices made by the media libraries' generators.
#include <string>
#include <vector>

namespace ziv {

enum TCaptureCategory { ccVideo = 0, ccAudio = 1 };

struct TCaptureDevice {
  TCaptureCategory Category = ccVideo;
  std::string Name;   // the friendly name, what the user sees
  std::string Format; // the media libraries' input format that opens it
  std::string Url;    // what that format opens
  // Tells this device from every other of its list, and stays the same while it is attached:
  // the sound server's source name, a camera's /dev/v4l/by-id path (its /dev/videoN node
  // without one), "pipewire:" and a PipeWire node's name, ALSA's hw name; the name itself for
  // the screen and the test devices.
  std::string Id;
  // What a list shows: the name, and for the second and later devices of the same name the
  // name followed by " (2)", " (3)", ...
  std::string Label = {};
  // The device as messages name it.
  const std::string &Shown() const { return Label.empty() ? Name : Label; }
};

inline constexpr const char *TestPatternName = "Test Pattern";
inline constexpr const char *TestToneName = "Test Tone";

// The virtual test devices are listed when this is on, or when LUMACAP_TEST_SOURCES=1.
void SetTestSourcesEnabled(bool enabled);
bool TestSourcesEnabled();

// In enumeration order; two devices of the same name are both listed, with their own labels.
std::vector<TCaptureDevice> ListCaptureDevices(TCaptureCategory category);
// The device a name given by the user means: the one of that identity, else the first of
// that friendly name, else the one of that label. -1 when none.
int MatchCaptureDevice(const std::vector<TCaptureDevice> &devices, const std::string &name);
// The device of that identity, name or label, as the capture input opens it.
bool FindCaptureDevice(TCaptureCategory category, const std::string &name, TCaptureDevice &device);

// Appends one line per device ("video=NAME" / "audio=NAME" with prefix, else NAME), NAME the
// friendly name; true when the category had devices to enumerate.
bool EnumerateCaptureDevices(std::vector<std::string> &list, int category, bool withPrefix);

// The sources, one function each (capture/*Devices.cpp).
std::vector<TCaptureDevice> ListV4L2Devices();
std::vector<TCaptureDevice> ListScreenDevices();
std::vector<TCaptureDevice> ListPulseSources(bool &serverReached);
std::vector<TCaptureDevice> ListAlsaCaptureDevices();
// The camera nodes of the user's PipeWire (Format "pipewire", Url the node's name), but for
// those that read a camera of the V4L2 list given: a camera is listed once.
std::vector<TCaptureDevice> ListPipeWireCameras(const std::vector<TCaptureDevice> &v4l2Cameras);

// A camera node's lasting name: the link of the folder (udev's /dev/v4l/by-id) that leads to
// it, the node itself when none does.
std::string CameraIdentity(const std::string &node, const std::string &linkFolder);

} // namespace ziv
