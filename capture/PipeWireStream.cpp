#include "capture/PipeWireStream.h"

#include <fcntl.h>

#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/utils/dict.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "binding/AVUtilStubs.h"

namespace ziv {

namespace {

constexpr const char *LoopName = "pw-capture";
constexpr const char *StreamName = "Lumacap capture";
constexpr const char *NoLibraryText = "the PipeWire client library (libpipewire-0.3.so.0) is not available";
constexpr const char *NotRunningText = "PipeWire is not running or cannot be reached";
constexpr const char *NoAnswerText = "PipeWire did not answer";
constexpr const char *ConnectionLostText = "the connection to PipeWire was lost";
constexpr const char *NodeGoneText = "went away";
constexpr const char *NoSuchNodeText = "is not in the PipeWire graph";
constexpr const char *NoFormatText = "offers no picture format this reader takes";
constexpr const char *OffersNoText = "offers no ";
constexpr const char *BadFormatText = "agreed on a picture format this reader cannot take";
constexpr const char *WaitingText = "waiting for";
constexpr const char *AgreeText = "to agree on a picture format";
constexpr const char *FormatLateText = "agreed on no picture format within ";
constexpr const char *StreamFailedText = "failed: ";
constexpr const char *DamagedText = "gave a picture that does not fill its format; such pictures are skipped";

// How long the server may take to answer a round trip, and a node to agree on a format (a
// camera that starts up may take a second or two).
constexpr auto ServerAnswerLimit = std::chrono::seconds(5);
constexpr auto FormatLimit = std::chrono::seconds(10);
// Between two looks at the owner's interrupt.
constexpr auto PollInterval = std::chrono::milliseconds(10);
// A capture time in the buffer's header older than this, or in the future, is no time of this
// machine's monotonic clock (a producer that stamps its own running time): the arrival time
// stands in. Well below the capture reader's tolerance for wall-clock stamps.
constexpr int64_t MaxStampAge = 500000;
constexpr size_t FormatRoom = 2048;

class TLoopLock {
public:
  explicit TLoopLock(pw_thread_loop *loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~TLoopLock() { pw_thread_loop_unlock(loop_); }
  TLoopLock(const TLoopLock &) = delete;
  TLoopLock &operator=(const TLoopLock &) = delete;

private:
  pw_thread_loop *loop_;
};

std::string ErrorString(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string Property(const spa_dict *props, const char *key) {
  const char *value = props ? spa_dict_lookup(props, key) : nullptr;
  return value ? value : "";
}

} // namespace

TPipeWireStream::~TPipeWireStream() {
  // With the loop stopped no callback runs any more, and its objects can go from this thread.
  if (loop_) pw_thread_loop_stop(loop_.get());
  // The stream's end can still let a last process call in from PipeWire's data thread, and
  // that call reads the stream through this object: unique_ptr's reset would show it null
  // there (a crash seen at the end of a resized node's playback), so it stays readable until
  // pw_stream_destroy has returned.
  if (stream_) {
    pw_stream_destroy(stream_.get());
    (void)stream_.release();
  }
  node_.reset();
  registry_.reset();
  core_.reset();
  context_.reset();
  loop_.reset();
}

std::string TPipeWireStream::NodeName() const {
  std::lock_guard guard(lock_);
  return "the PipeWire node \"" + (nodeName_.empty() ? target_ : nodeName_) + "\"";
}

TPwVideoFormat TPipeWireStream::FirstFormat() const {
  std::lock_guard guard(lock_);
  return first_;
}

size_t TPipeWireStream::Dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

int TPipeWireStream::Open(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt,
                          std::string &error) {
  {
    std::lock_guard guard(lock_);
    byIdOnly_ = request.Target.empty();
    target_ = byIdOnly_ ? std::to_string(request.NodeId) : request.Target;
  }
  if (int ret = Connect(request, error); ret < 0) return ret;
  if (int ret = FindNode(request, interrupt, error); ret < 0) return ret;
  if (int ret = CheckFormats(request, interrupt, error); ret < 0) return ret;
  return ConnectStream(request, interrupt, error);
}

int TPipeWireStream::Connect(const TPwStreamRequest &request, std::string &error) {
  if (!PipeWireStubs::Load()) {
    error = NoLibraryText;
    return AVERROR(ENOSYS);
  }
  loop_.reset(pw_thread_loop_new(LoopName, nullptr));
  if (loop_) context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  if (!context_ || pw_thread_loop_start(loop_.get()) < 0) {
    error = std::string(NotRunningText) + " (no client loop)";
    return AVERROR(ENOMEM);
  }
  static const pw_core_events CoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = OnCoreDone;
    e.error = OnCoreError;
    return e;
  }();
  static const pw_registry_events RegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = OnGlobal;
    e.global_remove = OnGlobalRemove;
    return e;
  }();
  TLoopLock locked(loop_.get());
  // The portal's remote stays its owner's; this connection closes a copy of it.
  int fd = request.RemoteFd >= 0 ? fcntl(request.RemoteFd, F_DUPFD_CLOEXEC, 3) : -1;
  if (request.RemoteFd >= 0 && fd < 0) {
    int code = AVERROR(errno);
    error = std::string(NotRunningText) + " (the portal's remote: " + ErrorString(code) + ")";
    return code;
  }
  core_.reset(fd >= 0 ? pw_context_connect_fd(context_.get(), fd, nullptr, 0)
                      : pw_context_connect(context_.get(), nullptr, 0));
  if (!core_) {
    int code = AVERROR(errno ? errno : ECONNREFUSED);
    error = std::string(NotRunningText) + " (" + ErrorString(code) + ")";
    return code;
  }
  pw_core_add_listener(core_.get(), &coreHook_, &CoreEvents, this);
  registry_.reset(reinterpret_cast<pw_proxy *>(pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0)));
  if (!registry_) {
    error = std::string(NotRunningText) + " (no registry)";
    return AVERROR(ENOMEM);
  }
  pw_registry_add_listener(reinterpret_cast<pw_registry *>(registry_.get()), &registryHook_, &RegistryEvents,
                           this);
  Sync();
  return 0;
}

void TPipeWireStream::Sync() {
  std::lock_guard guard(lock_);
  syncSeq_ = pw_core_sync(core_.get(), PW_ID_CORE, syncSeq_);
}

int TPipeWireStream::Wait(std::unique_lock<std::mutex> &guard, const std::function<bool()> &done,
                          const AVIOInterruptCB &interrupt, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return 0;
    if (failure_ < 0) return failure_;
    if (interrupt.callback && interrupt.callback(interrupt.opaque)) return AVERROR_EXIT;
    if (limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) return AVERROR(ETIMEDOUT);
    changed_.wait_for(guard, PollInterval);
  }
}

int TPipeWireStream::FindNode(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt,
                              std::string &error) {
  std::unique_lock guard(lock_);
  // Every global the server had is announced before the answer to the first round trip.
  int ret = Wait(guard, [this] { return Synced(); }, interrupt, ServerAnswerLimit);
  listing_ = false;
  if (ret == AVERROR(ETIMEDOUT)) error = NoAnswerText;
  if (ret < 0) {
    if (error.empty()) error = failureText_;
    return ret;
  }
  if (nodeFound_) return 0;
  // A portal's remote may show its node only to the stream that asks for it by id.
  if (byIdOnly_ && request.RemoteFd >= 0) {
    nodeId_ = request.NodeId;
    return 0;
  }
  error = "\"" + request.Target + "\" " + NoSuchNodeText;
  return AVERROR(ENODEV);
}

int TPipeWireStream::CheckFormats(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt,
                                  std::string &error) {
  static const pw_node_events NodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.param = OnNodeParam;
    return e;
  }();
  {
    TLoopLock locked(loop_.get());
    if (!nodeFound_) return 0;
    node_.reset(static_cast<pw_proxy *>(pw_registry_bind(reinterpret_cast<pw_registry *>(registry_.get()),
                                                         nodeId_, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
    if (!node_) return 0; // the stream's own negotiation decides then
    pw_node_add_listener(reinterpret_cast<pw_node *>(node_.get()), &nodeHook_, &NodeEvents, this);
    pw_node_enum_params(reinterpret_cast<pw_node *>(node_.get()), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    Sync();
  }
  std::vector<std::vector<uint8_t>> formats;
  std::string name;
  {
    std::unique_lock guard(lock_);
    int ret = Wait(guard, [this] { return Synced(); }, interrupt, ServerAnswerLimit);
    if (ret == AVERROR(ETIMEDOUT)) error = NoAnswerText;
    if (ret < 0) {
      if (error.empty()) error = failureText_;
      return ret;
    }
    formats.swap(nodeFormats_);
    name = nodeName_;
  }
  {
    TLoopLock locked(loop_.get());
    node_.reset();
  }
  // A node that lists nothing yet (a screen that is still starting) is left to negotiation.
  if (formats.empty()) return 0;
  uint8_t room[FormatRoom];
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, room, sizeof room);
  std::vector<const spa_pod *> offered = BuildEnumFormats(builder, request.Mode);
  for (const auto &format : formats)
    if (FormatsMeet(reinterpret_cast<const spa_pod *>(format.data()), offered)) return 0;
  error = "the PipeWire node \"" + name + "\" " +
          (request.Mode.Any() ? std::string(NoFormatText) : OffersNoText + DescribeRequest(request.Mode));
  return AVERROR(EINVAL);
}

int TPipeWireStream::ConnectStream(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt,
                                   std::string &error) {
  static const pw_stream_events StreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStateChanged;
    e.param_changed = OnParamChanged;
    e.process = OnProcess;
    return e;
  }();
  {
    TLoopLock locked(loop_.get());
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, request.Role, PW_KEY_NODE_NAME, CaptureNodeName,
                                             nullptr);
    // By serial where it is known: a name may be shared, an id may be taken again.
    uint32_t targetId = PW_ID_ANY;
    if (!nodeSerial_.empty())
      pw_properties_set(props, PW_KEY_TARGET_OBJECT, nodeSerial_.c_str());
    else
      targetId = nodeId_;
    stream_.reset(pw_stream_new(core_.get(), StreamName, props));
    if (!stream_) {
      error = NodeName() + " could not be read (no stream)";
      return AVERROR(ENOMEM);
    }
    pw_stream_add_listener(stream_.get(), &streamHook_, &StreamEvents, this);
    uint8_t room[FormatRoom];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, room, sizeof room);
    std::vector<const spa_pod *> formats = BuildEnumFormats(builder, request.Mode);
    // The session manager links the stream to its target, once, and does not move it to another
    // node when the target goes: a camera that is unplugged ends the input.
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                 PW_STREAM_FLAG_DONT_RECONNECT);
    int ret = pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, targetId, flags, formats.data(),
                                uint32_t(formats.size()));
    if (ret < 0) {
      error = NodeName() + " could not be read (" + ErrorString(AVERROR(-ret)) + ")";
      return AVERROR(-ret);
    }
  }
  std::string node = NodeName();
  av_log(log_, AV_LOG_VERBOSE, "%s %s %s\n", WaitingText, node.c_str(), AgreeText);
  std::unique_lock guard(lock_);
  int ret = Wait(guard, [this] { return hasFormat_; }, interrupt, FormatLimit);
  if (ret == AVERROR(ETIMEDOUT))
    error = node + " " + FormatLateText + std::to_string(FormatLimit.count()) + " s";
  else if (ret < 0)
    error = failureText_;
  return ret;
}

void TPipeWireStream::Fail(int code, const std::string &text) {
  {
    std::lock_guard guard(lock_);
    if (failure_ < 0) return;
    failure_ = code;
    failureText_ = text;
  }
  changed_.notify_all();
}

void TPipeWireStream::OnCoreDone(void *self, uint32_t id, int seq) {
  auto *s = static_cast<TPipeWireStream *>(self);
  if (id != PW_ID_CORE) return;
  {
    std::lock_guard guard(s->lock_);
    s->syncedSeq_ = seq;
  }
  s->changed_.notify_all();
}

void TPipeWireStream::OnCoreError(void *self, uint32_t id, int, int res, const char *message) {
  auto *s = static_cast<TPipeWireStream *>(self);
  // The server's complaint about one of the proxies (a node that refused to be bound) is no
  // end of the stream; the stream's own errors come with its state.
  if (id == PW_ID_CORE && res == -EPIPE) {
    s->Fail(AVERROR(EPIPE), ConnectionLostText);
  } else {
    av_log(s->log_, AV_LOG_WARNING, "PipeWire: %s (%s)\n", message ? message : "",
           ErrorString(AVERROR(-res)).c_str());
  }
}

void TPipeWireStream::OnGlobal(void *self, uint32_t id, uint32_t, const char *type, uint32_t,
                               const spa_dict *props) {
  auto *s = static_cast<TPipeWireStream *>(self);
  if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
  std::string name = Property(props, PW_KEY_NODE_NAME), serial = Property(props, PW_KEY_OBJECT_SERIAL);
  std::lock_guard guard(s->lock_);
  // What target.object means, a serial before a name; and the global id, as a list may give
  // it (the portal's node: that alone). Only the graph as it was at the open counts: a node
  // that comes later is none of these.
  if (!s->listing_) return;
  bool byId = s->target_ == std::to_string(id);
  int rank = s->byIdOnly_ ? (byId ? 0 : -1) : s->target_ == serial ? 0 : s->target_ == name ? 1 : byId ? 2 : -1;
  // Serials and ids are numbers of two counts: a number may be the serial of one node (the
  // graph's driver, say) and the id of the camera meant. A node that gives pictures goes first.
  std::string mediaClass = Property(props, PW_KEY_MEDIA_CLASS);
  if (rank >= 0 && mediaClass.find("Video") == std::string::npos) rank += 3;
  if (rank < 0 || (s->nodeFound_ && rank >= s->nodeRank_)) return;
  s->nodeFound_ = true;
  s->nodeRank_ = rank;
  s->nodeId_ = id;
  s->nodeName_ = name.empty() ? s->target_ : name;
  s->nodeSerial_ = serial;
}

void TPipeWireStream::OnGlobalRemove(void *self, uint32_t id) {
  auto *s = static_cast<TPipeWireStream *>(self);
  std::string text;
  {
    std::lock_guard guard(s->lock_);
    if (!s->nodeFound_ || id != s->nodeId_) return;
    text = "the PipeWire node \"" + s->nodeName_ + "\" " + NodeGoneText;
  }
  s->Fail(AVERROR(ENODEV), text);
}

void TPipeWireStream::OnNodeParam(void *self, int, uint32_t id, uint32_t, uint32_t, const spa_pod *param) {
  auto *s = static_cast<TPipeWireStream *>(self);
  if (id != SPA_PARAM_EnumFormat || !param) return;
  const auto *bytes = reinterpret_cast<const uint8_t *>(param);
  std::lock_guard guard(s->lock_);
  s->nodeFormats_.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
}

void TPipeWireStream::OnStateChanged(void *self, pw_stream_state old, pw_stream_state state, const char *error) {
  auto *s = static_cast<TPipeWireStream *>(self);
  if (state == PW_STREAM_STATE_ERROR)
    s->Fail(AVERROR(EIO), s->NodeName() + " " + StreamFailedText + (error ? error : ""));
  else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
    s->Fail(AVERROR(ENODEV), s->NodeName() + " " + NodeGoneText);
}

void TPipeWireStream::OnParamChanged(void *self, uint32_t id, const spa_pod *param) {
  auto *s = static_cast<TPipeWireStream *>(self);
  // A null format is the link going down or being agreed again: pictures stop until the next.
  if (id != SPA_PARAM_Format || !param) return;
  TPwVideoFormat format;
  if (!ParseVideoFormat(param, format)) {
    s->Fail(AVERROR(EINVAL), s->NodeName() + " " + BadFormatText);
    return;
  }
  {
    std::lock_guard guard(s->lock_);
    s->current_ = format;
    if (!s->hasFormat_) s->first_ = format;
    s->hasFormat_ = true;
  }
  s->changed_.notify_all();
  uint8_t room[FormatRoom];
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, room, sizeof room);
  std::vector<const spa_pod *> params = BuildBufferParams(builder, format);
  pw_stream_update_params(s->stream_.get(), params.data(), uint32_t(params.size()));
}

int64_t TPipeWireStream::CaptureTime(const spa_buffer &buffer) {
  int64_t now = av_gettime(), monotonic = av_gettime_relative();
  int64_t stamp = now;
  const auto *header = static_cast<const spa_meta_header *>(
      spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  // The header's time is the monotonic clock's, in nanoseconds.
  if (header && header->pts > 0) {
    int64_t age = monotonic - header->pts / 1000;
    if (age >= 0 && age < MaxStampAge) stamp = now - age;
  }
  stamp = std::max(stamp, lastStamp_ + 1);
  lastStamp_ = stamp;
  return stamp;
}

void TPipeWireStream::OnProcess(void *self) {
  auto *s = static_cast<TPipeWireStream *>(self);
  pw_stream *stream = s->stream_.get();
  // Of what has come since the last call only the newest is copied; the others go back unread.
  pw_buffer *newest = nullptr;
  size_t skipped = 0;
  while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream)) {
    if (newest) {
      pw_stream_queue_buffer(stream, newest);
      ++skipped;
    }
    newest = buffer;
  }
  if (!newest) return;
  const spa_buffer &buffer = *newest->buffer;
  const auto *header = static_cast<const spa_meta_header *>(
      spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  bool empty = buffer.n_datas < 1 || !buffer.datas[0].chunk || buffer.datas[0].chunk->size == 0;
  bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
  TPacketPtr packet;
  int ret = 0;
  if (!empty && !corrupted) {
    TPwVideoFormat format;
    {
      std::lock_guard guard(s->lock_);
      format = s->current_;
    }
    packet.reset(av_packet_alloc());
    ret = packet ? PictureFromBuffer(buffer, format, s->CaptureTime(buffer), packet.get()) : AVERROR(ENOMEM);
  }
  pw_stream_queue_buffer(stream, newest);
  if (ret < 0 && !s->reportedDamage_) {
    s->reportedDamage_ = true;
    av_log(s->log_, AV_LOG_WARNING, "%s %s\n", s->NodeName().c_str(), DamagedText);
  }
  {
    std::lock_guard guard(s->lock_);
    s->dropped_ += skipped;
    if (!packet || ret < 0) return;
    if (s->waiting_) ++s->dropped_;
    s->waiting_ = std::move(packet);
  }
  s->changed_.notify_all();
}

int TPipeWireStream::Read(AVPacket *packet, const AVIOInterruptCB &interrupt, std::string &error) {
  std::unique_lock guard(lock_);
  int ret = Wait(guard, [this] { return waiting_ != nullptr; }, interrupt);
  if (waiting_) {
    av_packet_move_ref(packet, waiting_.get());
    waiting_.reset();
    return 0;
  }
  if (ret < 0 && ret != AVERROR_EXIT) error = failureText_;
  return ret;
}

} // namespace ziv
