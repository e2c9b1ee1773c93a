#pragma once
// The "pipewire" input format: pictures of one PipeWire video node, read on the client
// library's own thread and handed over as packets stamped with their capture time. A camera
// is named by its node (Url: the node's name, as the device list gives it) on the user's
// PipeWire; the screen comes through the desktop portal (Url: ScreenCastUrl), which hands
// out a remote of its own and a node on it. Only the capture input opens it (TCaptureReader).
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ziv {

inline constexpr const char *PipeWireFormatName = "pipewire";
// The Url of the portal's screen device.
inline constexpr const char *ScreenCastUrl = "portal:screen";
// The node.name of the reader's own node in the graph while it reads.
inline constexpr const char *CaptureNodeName = "lumacap-capture";

const AVInputFormat *PipeWireInputFormat();

} // namespace ziv
