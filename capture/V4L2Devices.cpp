// Cameras and other video capture devices of the kernel's V4L2 interface.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "capture/CaptureDevices.h"

namespace ziv {

namespace {

// udev's links named after a camera's maker, model and serial number: they stay while the
// /dev/videoN numbers change with the order in which cameras are plugged in.
constexpr const char *CameraLinkFolder = "/dev/v4l/by-id";

// /dev/video2 sorts after /dev/video10 as text; users expect number order.
int DeviceNumber(const std::string &name) { return std::atoi(name.c_str() + 5); }

bool CapturesVideo(const std::string &path, std::string &card) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!ok) return false;
  // A device node may expose only metadata of a camera whose pictures come from another node.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) return false;
  card.assign(reinterpret_cast<const char *>(cap.card),
              strnlen(reinterpret_cast<const char *>(cap.card), sizeof cap.card));
  return true;
}

} // namespace

std::string CameraIdentity(const std::string &node, const std::string &linkFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target = fs::canonical(node, error);
  if (error) return node;
  std::vector<fs::path> links;
  for (const fs::directory_entry &entry : fs::directory_iterator(linkFolder, error)) links.push_back(entry.path());
  // The same link for the same node on every listing.
  std::sort(links.begin(), links.end());
  for (const fs::path &link : links) {
    fs::path resolved = fs::canonical(link, error);
    if (!error && resolved == target) return link.string();
  }
  return node;
}

std::vector<TCaptureDevice> ListV4L2Devices() {
  std::vector<std::string> nodes;
  if (DIR *dir = ::opendir("/dev")) {
    while (dirent *entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind("video", 0) == 0 && name.size() > 5 &&
          std::all_of(name.begin() + 5, name.end(), ::isdigit))
        nodes.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const std::string &a, const std::string &b) { return DeviceNumber(a) < DeviceNumber(b); });
  std::vector<TCaptureDevice> devices;
  for (const std::string &node : nodes) {
    std::string path = "/dev/" + node, card;
    if (CapturesVideo(path, card))
      devices.push_back({.Category = ccVideo, .Name = card, .Format = "video4linux2", .Url = path,
                         .Id = CameraIdentity(path, CameraLinkFolder)});
  }
  return devices;
}

} // namespace ziv
