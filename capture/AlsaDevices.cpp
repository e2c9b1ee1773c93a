// ALSA capture devices, for machines without a sound server: every PCM device that can
// capture, from the kernel's list, opened as "hw:CARD,DEVICE".
#include <fstream>
#include <sstream>

#include "capture/CaptureDevices.h"

namespace ziv {

std::vector<TCaptureDevice> ListAlsaCaptureDevices() {
  // Lines read "00-01: Name : Description : playback 1 : capture 1".
  std::ifstream pcm("/proc/asound/pcm");
  std::vector<TCaptureDevice> devices;
  std::string line;
  while (std::getline(pcm, line)) {
    if (line.find("capture") == std::string::npos) continue;
    int card = -1, device = -1;
    char dash = 0;
    std::istringstream numbers(line.substr(0, line.find(':')));
    if (!(numbers >> card >> dash >> device) || dash != '-') continue;
    std::string rest = line.substr(line.find(':') + 1);
    std::string name = rest.substr(0, rest.find(" : "));
    size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? "" : name.substr(first);
    if (name.empty()) name = "ALSA " + std::to_string(card) + "," + std::to_string(device);
    devices.push_back({ccAudio, name, "alsa",
                       "hw:" + std::to_string(card) + "," + std::to_string(device)});
  }
  return devices;
}

} // namespace ziv
