/*
 * Builds the device list of a category afresh on each request, from the system's sources and, when
 * switched on, a generated test device. Lookup by name and the text enumeration both go through
 * that list, so its order decides which of two equal names is found.
 */
#include "capture/CaptureDevices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ziv {

namespace {

// Atomic, so the switch may be set while another thread lists devices.
std::atomic<bool> TestSources{false};

// Only the exact text "1" counts; an unset variable or "true" is false.
bool EnvironmentSays(const char *name) {
  const char *value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

// Tests hide the machine's own devices to see what the viewer does without any.
bool SystemDevicesHidden() { return EnvironmentSays("LUMACAP_HIDE_DEVICES"); }

TCaptureDevice TestDevice(TCaptureCategory category) {
  // Generators of the media libraries, paced to real time like a device.
  if (category == ccVideo)
    return {ccVideo, TestPatternName, "lavfi", "testsrc2=size=640x480:rate=30,realtime"};
  // 480 samples at 48000 per second make frames of 10 ms.
  return {ccAudio, TestToneName, "lavfi",
          "sine=frequency=440:sample_rate=48000:samples_per_frame=480,arealtime"};
}

} // namespace

void SetTestSourcesEnabled(bool enabled) { TestSources = enabled; }

bool TestSourcesEnabled() { return TestSources || EnvironmentSays("LUMACAP_TEST_SOURCES"); }

std::vector<TCaptureDevice> ListCaptureDevices(TCaptureCategory category) {
  std::vector<TCaptureDevice> devices;
  if (!SystemDevicesHidden()) {
    if (category == ccVideo) {
      devices = ListV4L2Devices();
      for (TCaptureDevice &d : ListScreenDevices()) devices.push_back(std::move(d));
    } else {
      bool serverReached = false;
      devices = ListPulseSources(serverReached);
      // ALSA stands in only for an unreachable server; a server that answers with no sources
      // leaves the list empty.
      if (!serverReached) devices = ListAlsaCaptureDevices();
    }
  }
  // Added last, so a system device of the same name wins the lookup, and added even when system
  // devices are hidden.
  if (TestSourcesEnabled()) devices.push_back(TestDevice(category));
  return devices;
}

// Names must match exactly; on false, device is left as it was.
bool FindCaptureDevice(TCaptureCategory category, const std::string &name, TCaptureDevice &device) {
  for (TCaptureDevice &d : ListCaptureDevices(category)) {
    if (d.Name == name) {
      device = std::move(d);
      return true;
    }
  }
  return false;
}

bool EnumerateCaptureDevices(std::vector<std::string> &list, int category, bool withPrefix) {
  // Checked before the cast to the enum; list stays untouched.
  if (category != ccVideo && category != ccAudio) return false;
  std::vector<TCaptureDevice> devices = ListCaptureDevices(TCaptureCategory(category));
  const char *prefix = category == ccVideo ? "video" : "audio";
  for (const TCaptureDevice &d : devices)
    list.push_back(withPrefix ? std::string(prefix) + "=" + d.Name : d.Name);
  // Judged by the devices found now, as list may already hold earlier lines.
  return !devices.empty();
}

} // namespace ziv
