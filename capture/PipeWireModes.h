#pragma once
// What a PipeWire node offers, read from its EnumFormat params, as the modes of a device.
#include <string>
#include <vector>

#include "capture/DeviceModes.h"

struct spa_pod;

namespace ziv {

// The media libraries' name of one of PipeWire's raw video formats that the reader takes
// ("yuyv422" for YUY2); empty for the others, which are then no mode of the device.
std::string PipeWirePixelFormatName(uint32_t spaVideoFormat);
// Appends the modes one EnumFormat param describes (each format at each size), but for those
// already listed; params of other media (sound) and formats the reader cannot read add nothing.
void AppendModesOfFormat(const spa_pod *format, std::vector<TVideoMode> &modes);
// The modes of the node a device of Format "pipewire" names; false with a reason when the
// node is not there or PipeWire cannot be asked.
bool ListPipeWireModes(const TCaptureDevice &device, std::vector<TVideoMode> &modes, std::string &error);

} // namespace ziv
