#pragma once
// Cameras inside a sandbox (Flatpak, Snap): there the desktop portal's Camera interface
// (org.freedesktop.portal.Camera) grants access and hands out a PipeWire remote that shows only
// the cameras, instead of the user's own PipeWire.
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace ziv {

// Whether this process runs in a sandbox, by the portal's own rules: Flatpak's /.flatpak-info,
// or a Snap's control group.
bool InsideSandbox();

// Asks the portal for the cameras (AccessCamera, which may show the desktop's dialog), then
// for their PipeWire remote (OpenPipeWireRemote), asking `interrupt` between waits. 0 with
// `fd` the remote, which the caller owns; or a negative library code with `error` saying why
// in the user's words.
int OpenCameraPortalRemote(const AVIOInterruptCB &interrupt, int &fd, std::string &error);

} // namespace ziv
