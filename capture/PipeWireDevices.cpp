// The cameras of the user's PipeWire: nodes that some program (GNOME's camera monitors,
// libcamera, a virtual camera) offers, and that may exist nowhere in /dev.
#include <cstring>
#include <memory>

#include "binding/AVUtilStubs.h"
#include "capture/CaptureDevices.h"
#include "capture/PipeWireRegistry.h"

namespace ziv {

namespace {

// A PipeWire that accepts and never answers leaves the list without its cameras after this;
// one that is not there fails at once.
constexpr auto ListingTimeLimit = std::chrono::seconds(3);
constexpr const char *NoAnswerText = "PipeWire did not answer: its cameras are not listed\n";

// A video source of the registry, bound for its full properties.
struct TFoundNode {
  TPwProxyPtr Proxy;
  spa_hook Listener{};
  TPwProps Props;
};

void NodeInfo(void *data, const pw_node_info *info) {
  if (info && info->props) static_cast<TFoundNode *>(data)->Props = PropsOf(info->props);
}

const pw_node_events NodeEvents = {PW_VERSION_NODE_EVENTS, &NodeInfo, nullptr};

} // namespace

std::vector<TCaptureDevice> ListPipeWireCameras(const std::vector<TCaptureDevice> &v4l2Cameras) {
  TPwConnection connection;
  // After the connection: the proxies go before it does.
  std::vector<std::unique_ptr<TFoundNode>> found;
  connection.OnGlobal = [&](uint32_t id, const char *type, const TPwProps &props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !IsVideoSourceNode(props)) return;
    auto node = std::make_unique<TFoundNode>();
    node->Props = props;
    node->Proxy.reset(static_cast<pw_proxy *>(pw_registry_bind(connection.Registry(), id, type, PW_VERSION_NODE, 0)));
    if (!node->Proxy) return;
    pw_node_add_listener(reinterpret_cast<pw_node *>(node->Proxy.get()), &node->Listener, &NodeEvents, node.get());
    found.push_back(std::move(node));
  };
  std::string error;
  TDeadlineInterrupt portalWait{std::chrono::steady_clock::now() + ListingTimeLimit};
  // Inside a sandbox, a listing made while the portal's dialog waits for the user has no
  // cameras; the watch tells when they come.
  if (!ConnectForCameras(connection, portalWait.Callback(), error)) return {};
  auto deadline = std::chrono::steady_clock::now() + ListingTimeLimit;
  // The first answer brings the registry's nodes, the second the full properties of those bound.
  if (!connection.Roundtrip(deadline) || !connection.Roundtrip(deadline)) {
    // The lists may be read before the media libraries (and their log) are loaded.
    if (!connection.Broken() && av_log) av_log(nullptr, AV_LOG_WARNING, "%s", NoAnswerText);
    return {};
  }
  std::vector<TCaptureDevice> cameras;
  for (const auto &node : found)
    if (IsCameraNode(node->Props) && !ListedAsV4L2(node->Props, v4l2Cameras))
      cameras.push_back(PipeWireCameraDevice(node->Props));
  return cameras;
}

} // namespace ziv
