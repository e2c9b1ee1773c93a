#include "capture/CaptureDevices.h"

namespace ziv {

std::vector<TCaptureDevice> ListPipeWireCameras() { return {}; }

} // namespace ziv
