// The modes of a PipeWire camera: its node's EnumFormat params, each a format (or a choice of
// them) with a size and a rate that are fixed, enumerated or a range.
#include "capture/PipeWireModes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>

#include "binding/AVUtilStubs.h"
#include "capture/PipeWireFormats.h"
#include "capture/PipeWireRegistry.h"

namespace ziv {

namespace {

constexpr auto ModesTimeLimit = std::chrono::seconds(3);
constexpr const char *NodeGoneText = " is not in PipeWire's graph (any more)";
constexpr const char *NoAnswerText = "PipeWire did not answer";

// The values a property of a format takes: one, a list, or a range given by its two ends.
template <typename T> struct TChoice {
  std::vector<T> Values;
  bool Range = false;
};

template <typename T> bool ReadChoice(const spa_pod *format, uint32_t key, uint32_t podType, TChoice<T> &into) {
  const spa_pod_prop *prop = spa_pod_find_prop(format, nullptr, key);
  if (!prop) return false;
  uint32_t count = 0, choice = SPA_CHOICE_None;
  const spa_pod *values = spa_pod_get_values(&prop->value, &count, &choice);
  if (values->type != podType || values->size < sizeof(T) || count == 0) return false;
  const T *first = static_cast<const T *>(SPA_POD_BODY_CONST(values));
  auto at = [&](uint32_t i) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char *>(first) + size_t(i) * values->size, sizeof value);
    return value;
  };
  into.Values.clear();
  into.Range = false;
  switch (choice) {
  case SPA_CHOICE_None: into.Values.push_back(at(0)); break;
  case SPA_CHOICE_Enum:
    // The first is the default, which the alternatives after it hold again.
    for (uint32_t i = count > 1 ? 1 : 0; i < count; ++i) into.Values.push_back(at(i));
    break;
  case SPA_CHOICE_Range:
  case SPA_CHOICE_Step:
    if (count < 3) return false;
    into.Values = {at(1), at(2)};
    into.Range = true;
    break;
  default: return false;
  }
  return true;
}

std::vector<std::string> FormatNames(const spa_pod *format, uint32_t subtype) {
  if (subtype == SPA_MEDIA_SUBTYPE_mjpg) return {CompressedFormatName};
  if (subtype != SPA_MEDIA_SUBTYPE_raw) return {};
  TChoice<uint32_t> ids;
  if (!ReadChoice(format, SPA_FORMAT_VIDEO_format, SPA_TYPE_Id, ids)) return {};
  std::vector<std::string> names;
  for (uint32_t id : ids.Values)
    if (std::string name = PipeWirePixelFormatName(id); !name.empty()) names.push_back(name);
  return names;
}

std::vector<double> Rates(const spa_pod *format) {
  TChoice<spa_fraction> fractions;
  std::vector<double> rates;
  // No rate said: any is taken. A range is shown by its ends, as a V4L2 camera's is; a rate
  // of 0 means "as it comes" and no rate to offer.
  if (!ReadChoice(format, SPA_FORMAT_VIDEO_framerate, SPA_TYPE_Fraction, fractions)) return rates;
  for (const spa_fraction &f : fractions.Values)
    if (f.num > 0 && f.denom > 0) rates.push_back(double(f.num) / f.denom);
  std::sort(rates.rbegin(), rates.rend());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

bool SameMode(const TVideoMode &a, const TVideoMode &b) {
  return a.PixelFormat == b.PixelFormat && a.Width == b.Width && a.Height == b.Height &&
         a.MaxWidth == b.MaxWidth && a.MaxHeight == b.MaxHeight && a.Rates == b.Rates;
}

// The node asked, bound once the registry names it.
struct TAskedNode {
  TPwProxyPtr Proxy;
  spa_hook Listener{};
  std::vector<TVideoMode> *Modes = nullptr;
};

void NodeParam(void *data, int, uint32_t id, uint32_t, uint32_t, const spa_pod *param) {
  if (id == SPA_PARAM_EnumFormat && param) AppendModesOfFormat(param, *static_cast<TAskedNode *>(data)->Modes);
}

const pw_node_events NodeEvents = {PW_VERSION_NODE_EVENTS, nullptr, &NodeParam};

} // namespace

std::string PipeWirePixelFormatName(uint32_t spaVideoFormat) {
  AVPixelFormat pixel = ReadablePixelFormat(spaVideoFormat);
  return pixel == AV_PIX_FMT_NONE ? std::string() : av_get_pix_fmt_name(pixel);
}

void AppendModesOfFormat(const spa_pod *format, std::vector<TVideoMode> &modes) {
  uint32_t mediaType = 0, subtype = 0;
  if (spa_format_parse(format, &mediaType, &subtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return;
  std::vector<std::string> names = FormatNames(format, subtype);
  TChoice<spa_rectangle> sizes;
  // No size said: any is taken, as a generator's.
  if (!ReadChoice(format, SPA_FORMAT_VIDEO_size, SPA_TYPE_Rectangle, sizes)) sizes.Values.push_back({0, 0});
  std::vector<double> rates = Rates(format);
  for (const std::string &name : names) {
    auto add = [&](TVideoMode mode) {
      if (std::none_of(modes.begin(), modes.end(), [&](const TVideoMode &m) { return SameMode(m, mode); }))
        modes.push_back(std::move(mode));
    };
    if (sizes.Range) {
      // Any size up to the largest; the smallest is not a bound the modes can say.
      const spa_rectangle &largest = sizes.Values[1];
      add({name, 0, 0, int(largest.width), int(largest.height), rates});
      continue;
    }
    for (const spa_rectangle &size : sizes.Values)
      add({name, int(size.width), int(size.height), int(size.width), int(size.height), rates});
  }
}

bool ListPipeWireModes(const TCaptureDevice &device, std::vector<TVideoMode> &modes, std::string &error) {
  TPwConnection connection;
  // After the connection: its proxy goes before the connection does.
  TAskedNode node;
  node.Modes = &modes;
  connection.OnGlobal = [&](uint32_t id, const char *type, const TPwProps &props) {
    if (node.Proxy || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    auto name = props.find(PW_KEY_NODE_NAME);
    if (name == props.end() || name->second != device.Url) return;
    node.Proxy.reset(static_cast<pw_proxy *>(pw_registry_bind(connection.Registry(), id, type, PW_VERSION_NODE, 0)));
    if (node.Proxy)
      pw_node_add_listener(reinterpret_cast<pw_node *>(node.Proxy.get()), &node.Listener, &NodeEvents, &node);
  };
  TDeadlineInterrupt portalWait{std::chrono::steady_clock::now() + ModesTimeLimit};
  if (!ConnectForCameras(connection, portalWait.Callback(), error)) return false;
  auto deadline = std::chrono::steady_clock::now() + ModesTimeLimit;
  if (!connection.Roundtrip(deadline)) {
    error = NoAnswerText;
    return false;
  }
  if (!node.Proxy) {
    error = "\"" + device.Shown() + "\"" + NodeGoneText;
    return false;
  }
  pw_node_enum_params(reinterpret_cast<pw_node *>(node.Proxy.get()), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
  if (!connection.Roundtrip(deadline)) {
    error = NoAnswerText;
    return false;
  }
  return true;
}

} // namespace ziv
