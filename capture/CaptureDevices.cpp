#include "capture/CaptureDevices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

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
    return {.Category = ccVideo, .Name = TestPatternName, .Format = "lavfi",
            .Url = "testsrc2=size=640x480:rate=30,realtime", .Id = TestPatternName};
  return {.Category = ccAudio, .Name = TestToneName, .Format = "lavfi",
          .Url = "sine=frequency=440:sample_rate=48000:samples_per_frame=480,arealtime",
          .Id = TestToneName};
}

// Two identical microphones or cameras have the same name; the user tells them apart by the
// number after it, in the order of the list.
void Label(std::vector<TCaptureDevice> &devices) {
  std::map<std::string, int> seen;
  for (TCaptureDevice &d : devices) {
    int n = ++seen[d.Name];
    d.Label = n == 1 ? d.Name : d.Name + " (" + std::to_string(n) + ")";
  }
}

} // namespace

void SetTestSourcesEnabled(bool enabled) { TestSources = enabled; }

bool TestSourcesEnabled() { return TestSources || EnvironmentSays("LUMACAP_TEST_SOURCES"); }

std::vector<TCaptureDevice> ListCaptureDevices(TCaptureCategory category) {
  std::vector<TCaptureDevice> devices;
  if (!SystemDevicesHidden()) {
    if (category == ccVideo) {
      devices = ListV4L2Devices();
      for (TCaptureDevice &d : ListPipeWireCameras(devices)) devices.push_back(std::move(d));
      for (TCaptureDevice &d : ListScreenDevices()) devices.push_back(std::move(d));
    } else {
      bool serverReached = false;
      devices = ListPulseSources(serverReached);
      if (!serverReached) devices = ListAlsaCaptureDevices();
    }
  }
  if (TestSourcesEnabled()) devices.push_back(TestDevice(category));
  Label(devices);
  return devices;
}

int MatchCaptureDevice(const std::vector<TCaptureDevice> &devices, const std::string &name) {
  // Identities first: they are unique. A plain name then means the first of that name, as
  // it always has.
  for (auto field : {&TCaptureDevice::Id, &TCaptureDevice::Name, &TCaptureDevice::Label})
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].*field == name) return int(i);
  return -1;
}

bool FindCaptureDevice(TCaptureCategory category, const std::string &name, TCaptureDevice &device) {
  std::vector<TCaptureDevice> devices = ListCaptureDevices(category);
  int index = MatchCaptureDevice(devices, name);
  if (index < 0) return false;
  device = std::move(devices[size_t(index)]);
  return true;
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
