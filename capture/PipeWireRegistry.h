#pragma once
// Questions to a PipeWire remote about its nodes, asked on a loop of the caller's thread and
// bounded in time: a listing of cameras, the formats a camera node offers. Also the rules
// that make a camera device of a node's properties, shared by the lists, the watch and the
// modes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture/CaptureDevices.h"
#include "capture/PipeWireInput.h"
#include "capture/PipeWireStubs.h"

namespace ziv {

// A node's properties as the server gave them.
using TPwProps = std::map<std::string, std::string>;
TPwProps PropsOf(const spa_dict *dict);

// The prefix of the identities of PipeWire's cameras.
inline constexpr const char *PipeWireIdPrefix = "pipewire:";

// A node that gives pictures. Of those, a camera sees the world, as opposed to a screen cast
// or a program's output: it says so by its role, or it was made by the monitor of the
// kernel's or libcamera's cameras. The registry's summary of a node has its class and role
// but not its API: the full properties (the node's info) tell every camera.
bool IsVideoSourceNode(const TPwProps &props);
bool IsCameraNode(const TPwProps &props);
// The device the lists show for a camera node: its description (else nick, else name) as
// name, the node's name as what the reader opens, and an identity made of that name, which
// stays when the node goes and comes back with another id.
TCaptureDevice PipeWireCameraDevice(const TPwProps &props);
// The kernel device file a node made by PipeWire's V4L2 monitor reads; empty for others.
std::string V4L2PathOfNode(const TPwProps &props);
// Whether that kernel device is already in the V4L2 list, so that the camera is listed once.
bool ListedAsV4L2(const TPwProps &props, const std::vector<TCaptureDevice> &v4l2Cameras);

// One connection to a remote, the user's (the library's own choice: PIPEWIRE_REMOTE,
// PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR) or one handed over as a socket, with its registry.
class TPwConnection {
public:
  // The registry's announcements; set before Connect.
  std::function<void(uint32_t id, const char *type, const TPwProps &props)> OnGlobal;
  std::function<void(uint32_t id)> OnGlobalRemove;

  TPwConnection() = default;
  ~TPwConnection();
  TPwConnection(const TPwConnection &) = delete;
  TPwConnection &operator=(const TPwConnection &) = delete;

  // fd < 0: the user's remote. A socket given is the connection's from then on, also when
  // connecting fails. False with a reason.
  bool Connect(int fd, std::string &error);
  // Runs the loop until the server has answered every request made so far, or the time
  // limit passes, or the connection breaks, or Wake is called; false in the last three cases.
  bool Roundtrip(std::chrono::steady_clock::time_point deadline);
  // Runs the loop until it is broken or Wake is called from another thread.
  void RunUntilWoken();
  // Safe from any thread while the connection exists.
  void Wake();
  bool Broken() const { return broken_; }

  pw_registry *Registry() const { return registry_; }

private:
  static void Done(void *data, uint32_t id, int seq);
  static void Error(void *data, uint32_t id, int seq, int res, const char *message);
  static void Global(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props);
  static void GlobalRemove(void *data, uint32_t id);

  TPwMainLoopPtr loop_;
  TPwContextPtr context_;
  TPwCorePtr core_;
  pw_registry *registry_ = nullptr; // a proxy, destroyed before the core goes
  spa_hook coreListener_{}, registryListener_{};
  spa_source *wake_ = nullptr;
  int pendingSeq_ = -1;
  bool synced_ = false, broken_ = false, woken_ = false, entered_ = false;
};

// Connects to where the cameras are: the user's PipeWire, or inside a sandbox the remote that
// the desktop's Camera portal hands out (its dialog, the first time, waits for the user's
// answer while `interrupt` lets it).
bool ConnectForCameras(TPwConnection &connection, const AVIOInterruptCB &interrupt, std::string &error);
// An interrupt callback that answers "stop" once its deadline passes.
struct TDeadlineInterrupt {
  std::chrono::steady_clock::time_point Deadline;
  AVIOInterruptCB Callback();
};

} // namespace ziv
