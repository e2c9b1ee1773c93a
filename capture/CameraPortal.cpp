/*
 * Obtains the cameras' PipeWire remote in two steps over one bus connection. AccessCamera goes out
 * as a request matched by a token, and only a response of 0 leads on to OpenPipeWireRemote, whose
 * reply is read for the descriptor. A failing step returns at once, so later steps can rely on the
 * earlier ones. The sandbox test is independent of this.
 */
#include "capture/CameraPortal.h"

#include <cerrno>
#include <fstream>
#include <unistd.h>

#include "capture/PortalBus.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ziv {

namespace {

constexpr const char *CameraInterface = "org.freedesktop.portal.Camera";
constexpr const char *FlatpakInfoFile = "/.flatpak-info";
constexpr const char *ControlGroupFile = "/proc/self/cgroup";
// A Snap's applications run in control groups named snap.NAME.APP.
constexpr const char *SnapGroupMark = "/snap.";
constexpr const char *CameraCancelledText = "camera access was cancelled in the desktop's dialog";
constexpr const char *CameraRefusedText = "the desktop portal refused access to the cameras";
constexpr const char *NoRemoteText = "the desktop portal gave no PipeWire remote for the cameras";

} // namespace

bool InsideSandbox() {
  if (::access(FlatpakInfoFile, F_OK) == 0) return true;
  // If the file cannot be opened, the loop reads no line and the answer is false.
  std::ifstream groups(ControlGroupFile);
  std::string line;
  while (std::getline(groups, line))
    if (line.find(SnapGroupMark) != std::string::npos) return true;
  return false;
}

int OpenCameraPortalRemote(const AVIOInterruptCB &interrupt, int &fd, std::string &error) {
  // Set before the first possible return, so a failure on the way leaves -1, not a stale
  // descriptor.
  fd = -1;
  TPortalBus bus;
  if (int code = bus.Connect(error); code < 0) return code;

  std::string token = bus.NewToken();
  TDBusMessagePtr access = bus.NewPortalCall(CameraInterface, "AccessCamera");
  DBusMessageIter args;
  if (access) dbus_message_iter_init_append(access.get(), &args);
  // The order matters: args is initialised only when the message exists, and the short circuit
  // keeps AppendOptions off it otherwise.
  if (!access || !AppendOptions(args, {{"handle_token", token}})) return PortalNoMemory(error);
  uint32_t response = 0;
  TDBusMessagePtr results;
  if (int code = bus.Request(access.get(), token, interrupt, response, results, error); code < 0) return code;
  if (response != 0) return PortalRefusal(response, CameraCancelledText, CameraRefusedText, error);

  TDBusMessagePtr open = bus.NewPortalCall(CameraInterface, "OpenPipeWireRemote");
  // The iterator is reused, so it must be attached to the new message first.
  if (open) dbus_message_iter_init_append(open.get(), &args);
  if (!open || !AppendOptions(args, {})) return PortalNoMemory(error);
  TDBusMessagePtr reply;
  if (int code = bus.Call(open.get(), interrupt, TPortalBus::ReplyTimeLimit, reply, error); code < 0)
    return code;
  return ReadRemoteFd(reply.get(), fd, NoRemoteText, error);
}

} // namespace ziv
