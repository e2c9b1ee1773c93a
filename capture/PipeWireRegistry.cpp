/*
 * Decides from a node's properties whether it is a camera and how it is listed, and runs one
 * connection to a PipeWire remote on the calling thread's loop. Connect only sets up the
 * listeners; announcements and answers arrive while Roundtrip or RunUntilWoken iterates the loop,
 * whose callbacks set the flags that end the waiting. ConnectForCameras stands before Connect and,
 * inside a sandbox, first gets a socket from the Camera portal, with the state of that permission
 * shared by the whole process.
 */
#include "capture/PipeWireRegistry.h"

#include "capture/CameraPortal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace ziv {

namespace {

constexpr const char *VideoSourceClass = "Video/Source";
constexpr const char *CameraRole = "Camera";
constexpr const char *V4L2Api = "v4l2";
constexpr const char *LibCameraApi = "libcamera";
// PipeWire's V4L2 monitor names a node's device file in these, the first alone in older
// versions' object paths ("v4l2:/dev/video0").
constexpr const char *V4L2PathKey = "api.v4l2.path";
constexpr const char *V4L2ObjectPathPrefix = "v4l2:";
constexpr const char *LibCameraObjectPathPrefix = "libcamera:";
constexpr const char *NoLibraryText = "the PipeWire client library is not installed";
constexpr const char *NoRemoteText = "no PipeWire to connect to: ";
constexpr const char *NoClientText = "the PipeWire client could not be set up: ";

constexpr const char *AccessAskedText = "the desktop asks the user for access to the cameras";

// Inside a sandbox the Camera portal's answer holds for the process: a refusal or a cancel is
// not asked again (the desktop would show its dialog at every listing), and while one thread
// waits for the user's answer no other opens a second dialog.
enum class TCameraAccess { Unknown, Asking, Granted, Refused };
// Guards the two variables below. It is not held while the portal waits for the user, so other
// threads fail at once with a reason instead of blocking behind the dialog.
std::mutex AccessLock;
TCameraAccess Access = TCameraAccess::Unknown;
std::string RefusedWhy;

// A missing property and an empty one look the same to the callers.
std::string Prop(const TPwProps &props, const char *key) {
  auto found = props.find(key);
  return found == props.end() ? std::string() : found->second;
}

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// A path that cannot be resolved, such as a device file that is gone, comes back unchanged, so the
// comparison falls back to the plain text.
std::string Canonical(const std::string &path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

} // namespace

TPwProps PropsOf(const spa_dict *dict) {
  TPwProps props;
  if (!dict) return props;
  const spa_dict_item *item;
  spa_dict_for_each(item, dict) if (item->key && item->value) props[item->key] = item->value;
  return props;
}

bool IsVideoSourceNode(const TPwProps &props) { return Prop(props, PW_KEY_MEDIA_CLASS) == VideoSourceClass; }

bool IsCameraNode(const TPwProps &props) {
  // The name is needed because it becomes both the Url and the identity of the device.
  if (!IsVideoSourceNode(props) || Prop(props, PW_KEY_NODE_NAME).empty()) return false;
  std::string api = Prop(props, PW_KEY_DEVICE_API), path = Prop(props, PW_KEY_OBJECT_PATH);
  return Prop(props, PW_KEY_MEDIA_ROLE) == CameraRole || api == V4L2Api || api == LibCameraApi ||
         StartsWith(path, V4L2ObjectPathPrefix) || StartsWith(path, LibCameraObjectPathPrefix);
}

TCaptureDevice PipeWireCameraDevice(const TPwProps &props) {
  std::string node = Prop(props, PW_KEY_NODE_NAME), name;
  for (const char *key : {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME})
    if (name = Prop(props, key); !name.empty()) break;
  return {.Category = ccVideo, .Name = name, .Format = PipeWireFormatName, .Url = node,
          .Id = PipeWireIdPrefix + node};
}

std::string V4L2PathOfNode(const TPwProps &props) {
  if (std::string path = Prop(props, V4L2PathKey); !path.empty()) return path;
  std::string object = Prop(props, PW_KEY_OBJECT_PATH);
  // "v4l2:/dev/video0" gives "/dev/video0".
  if (StartsWith(object, V4L2ObjectPathPrefix)) return object.substr(std::strlen(V4L2ObjectPathPrefix));
  return {};
}

bool ListedAsV4L2(const TPwProps &props, const std::vector<TCaptureDevice> &v4l2Cameras) {
  std::string path = V4L2PathOfNode(props);
  if (path.empty()) return false;
  // Through a link or a second name of the same file, it is still the same camera.
  std::string file = Canonical(path);
  for (const TCaptureDevice &camera : v4l2Cameras)
    if (camera.Url == path || Canonical(camera.Url) == file) return true;
  return false;
}

// Proxies go before the core, the core before its context, and the context before the loop it runs
// on, which the member's own destructor frees last. The loop is left only if Connect got as far as
// entering it.
TPwConnection::~TPwConnection() {
  if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry_));
  core_.reset();
  context_.reset();
  if (entered_) pw_loop_leave(pw_main_loop_get_loop(loop_.get()));
}

bool TPwConnection::Connect(int fd, std::string &error) {
  if (!PipeWireStubs::Load()) {
    // Up to the connect call below, the socket still belongs to this function, so each early
    // return has to close it.
    if (fd >= 0) ::close(fd);
    error = NoLibraryText;
    return false;
  }
  loop_.reset(pw_main_loop_new(nullptr));
  if (loop_) context_.reset(pw_context_new(pw_main_loop_get_loop(loop_.get()), nullptr, 0));
  if (!context_) {
    if (fd >= 0) ::close(fd);
    error = std::string(NoClientText) + std::strerror(errno);
    return false;
  }
  pw_loop *loop = pw_main_loop_get_loop(loop_.get());
  // Entering ties the loop to this thread: the round trips and the destructor, which leaves the
  // loop, belong on the same one.
  pw_loop_enter(loop);
  entered_ = true;
  // The library closes a socket handed to it, also when it fails.
  core_.reset(fd >= 0 ? pw_context_connect_fd(context_.get(), fd, nullptr, 0)
                      : pw_context_connect(context_.get(), nullptr, 0));
  if (!core_) {
    error = std::string(NoRemoteText) + std::strerror(errno);
    return false;
  }
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &TPwConnection::Done;
    events.error = &TPwConnection::Error;
    return events;
  }();
  pw_core_add_listener(core_.get(), &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0);
  if (!registry_) {
    error = std::string(NoRemoteText) + std::strerror(errno);
    return false;
  }
  static const pw_registry_events registryEvents = {PW_VERSION_REGISTRY_EVENTS, &TPwConnection::Global,
                                                    &TPwConnection::GlobalRemove};
  pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  // The event's callback runs inside the loop's iteration, so woken_ is written by the loop's
  // thread alone and needs no lock, though the signal comes from another thread.
  wake_ = pw_loop_add_event(
      loop, [](void *data, uint64_t) { static_cast<TPwConnection *>(data)->woken_ = true; }, this);
  return true;
}

bool TPwConnection::Roundtrip(std::chrono::steady_clock::time_point deadline) {
  if (!core_ || broken_) return false;
  synced_ = false;
  // The server handles requests in order, so its answer to this sync follows the answers to
  // everything asked before. The flag is cleared first, or an earlier round trip would count as
  // this one.
  pendingSeq_ = pw_core_sync(core_.get(), PW_ID_CORE, 0);
  pw_loop *loop = pw_main_loop_get_loop(loop_.get());
  // woken_ is never cleared: after a Wake, later round trips return false without iterating.
  while (!synced_ && !broken_ && !woken_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so with 0.4 ms left this is 0 and counts as expired. A negative
    // timeout must not reach the iteration, where it would mean waiting without limit.
    if (left.count() <= 0) return false;
    // A signal that interrupts the wait is no failure; the time left is worked out again.
    if (int ret = pw_loop_iterate(loop, int(left.count())); ret < 0 && ret != -EINTR) return false;
  }
  return synced_;
}

void TPwConnection::RunUntilWoken() {
  if (!core_) return;
  pw_loop *loop = pw_main_loop_get_loop(loop_.get());
  // With no timeout, an idle loop sleeps until the server or the wake event gives it something to
  // do.
  while (!broken_ && !woken_)
    if (int ret = pw_loop_iterate(loop, -1); ret < 0 && ret != -EINTR) break;
}

void TPwConnection::Wake() {
  if (wake_) pw_loop_signal_event(pw_main_loop_get_loop(loop_.get()), wake_);
}

bool ConnectForCameras(TPwConnection &connection, const AVIOInterruptCB &interrupt, std::string &error) {
  if (!InsideSandbox()) return connection.Connect(-1, error);
  bool asking = false;
  {
    std::lock_guard guard(AccessLock);
    if (Access == TCameraAccess::Refused) {
      error = RefusedWhy;
      return false;
    }
    if (Access == TCameraAccess::Asking) {
      error = AccessAskedText;
      return false;
    }
    // True only for the thread that moves the state from Unknown to Asking, which must then settle
    // it below. Once access is granted, callers still fetch a socket of their own, but a failure
    // there leaves the state as Granted.
    asking = Access == TCameraAccess::Unknown;
    if (asking) Access = TCameraAccess::Asking;
  }
  int fd = -1;
  int ret = OpenCameraPortalRemote(interrupt, fd, error);
  if (asking) {
    std::lock_guard guard(AccessLock);
    // An interrupted or failed question (no portal yet) is asked again; an answer holds.
    bool answered = ret == AVERROR(ECANCELED) || ret == AVERROR(EPERM);
    Access = ret >= 0 ? TCameraAccess::Granted : answered ? TCameraAccess::Refused : TCameraAccess::Unknown;
    // Kept because later callers are turned away without asking the portal and need the same
    // reason.
    if (answered) RefusedWhy = error;
  }
  if (ret < 0) return false;
  return connection.Connect(fd, error);
}

// The callback holds a pointer to this object, which must stay alive and in place for as long as
// the callback is in use.
AVIOInterruptCB TDeadlineInterrupt::Callback() {
  return {[](void *opaque) {
            return int(std::chrono::steady_clock::now() > static_cast<TDeadlineInterrupt *>(opaque)->Deadline);
          },
          this};
}

void TPwConnection::Done(void *data, uint32_t id, int seq) {
  auto *self = static_cast<TPwConnection *>(data);
  // The number must match: a late answer to a round trip that ran out of time would otherwise end
  // the next one early.
  if (id == PW_ID_CORE && seq == self->pendingSeq_) self->synced_ = true;
}

void TPwConnection::Error(void *data, uint32_t id, int, int res, const char *) {
  // An error of the core itself ends the connection (the server went: -EPIPE); an error of
  // one object (a node gone before its bind) concerns that object alone.
  if (id == PW_ID_CORE || res == -EPIPE) static_cast<TPwConnection *>(data)->broken_ = true;
}

void TPwConnection::Global(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props) {
  auto *self = static_cast<TPwConnection *>(data);
  // Runs within the loop's iteration on the thread that drives it, so a handler may bind the
  // announced node right away.
  if (self->OnGlobal && type) self->OnGlobal(id, type, PropsOf(props));
}

void TPwConnection::GlobalRemove(void *data, uint32_t id) {
  auto *self = static_cast<TPwConnection *>(data);
  if (self->OnGlobalRemove) self->OnGlobalRemove(id);
}

} // namespace ziv
