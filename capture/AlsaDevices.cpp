// ALSA capture devices, for machines without a sound server: every PCM device that can
// capture, from the kernel's list, opened as "hw:CARD,DEVICE" and known by the card's own id
// ("hw:CARD=PCH,DEV=0"), which stays when cards are numbered in another order.
#include <fstream>
#include <sstream>

#include "capture/CaptureDevices.h"

namespace ziv {

namespace {

std::string CardId(int card) {
  std::ifstream file("/proc/asound/card" + std::to_string(card) + "/id");
  std::string id;
  std::getline(file, id);
  return id;
}

} // namespace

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
    std::string numbered = "hw:" + std::to_string(card) + "," + std::to_string(device);
    std::string id = CardId(card);
    devices.push_back({.Category = ccAudio, .Name = name, .Format = "alsa", .Url = numbered,
                       .Id = id.empty() ? numbered : "hw:CARD=" + id + ",DEV=" + std::to_string(device)});
  }
  return devices;
}

} // namespace ziv
