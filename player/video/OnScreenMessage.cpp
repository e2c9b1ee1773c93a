// Short texts over the picture.
#include "player/video/VideoOutput.h"

namespace ziv {

void TVideoOutput::ShowMessage(const std::string &, int) {}

} // namespace ziv
