/*
 * Publishes a fake camera on PipeWire whose pictures carry their own number as a colour, so that a
 * receiver can tell which ones arrived. Start connects a stream on PipeWire's loop thread and then
 * starts a second thread, Run, which sends at the given rate through SendOne and Fill; Burst sends
 * the same way from the caller's thread. Format changes come back through OnParamChanged, which
 * stores the agreed size that Fill paints with. Two locks are involved: the loop's guards the
 * stream, lock_ guards the counters and flags, and where both are held the loop's is taken first.
 */
#include "tests/support/PipeWireProducer.h"

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/raw-utils.h>

#include <algorithm>
#include <chrono>

#include "binding/AVUtilStubs.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv::test {

namespace {

constexpr int BytesPerPixel = 4; // BGRx
constexpr uint8_t Blue = 0x80;
constexpr int StartMilliseconds = 15000;
// How long one picture may take to be asked for on a busy machine before the producer goes on.
constexpr auto CycleLimit = std::chrono::seconds(2);
constexpr auto BufferPoll = std::chrono::milliseconds(2);

// Stream calls from outside the loop thread need this lock. It must not be taken while lock_ is
// held: OnParamChanged runs with the loop locked and then takes lock_, so the opposite order could
// deadlock.
class TLoopLock {
public:
  explicit TLoopLock(pw_thread_loop *loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~TLoopLock() { pw_thread_loop_unlock(loop_); }

private:
  pw_thread_loop *loop_;
};

} // namespace

TPipeWireProducer::TPipeWireProducer(std::string name, int width, int height, int rate)
    : name_(std::move(name)), width_(width), height_(height), rate_(rate) {}

// The order counts. The sending thread is joined first because it uses the stream; the loop is
// stopped next, without its lock held, so no callback runs any more; then each object goes before
// the one it was made from.
TPipeWireProducer::~TPipeWireProducer() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (loop_) pw_thread_loop_stop(loop_.get());
  stream_.reset();
  core_.reset();
  context_.reset();
  loop_.reset();
}

// The low byte goes to red and the next to green: number 300 (0x012c) gives red 44 and green 1.
// Numbers repeat after 65536 pictures.
void TPipeWireProducer::ColourOf(int n, uint8_t &red, uint8_t &green, uint8_t &blue) {
  red = uint8_t(n & 0xff);
  green = uint8_t((n >> 8) & 0xff);
  blue = Blue;
}

int TPipeWireProducer::Sent() const {
  std::lock_guard guard(lock_);
  return sent_;
}

// The pod is built inside the builder's memory, so the caller's buffer has to live until the pod
// has been handed over.
const spa_pod *TPipeWireProducer::FormatPod(spa_pod_builder &builder, int width, int height) const {
  spa_video_info_raw info{};
  info.format = SPA_VIDEO_FORMAT_BGRx;
  info.size = {uint32_t(width), uint32_t(height)};
  info.framerate = {uint32_t(rate_), 1};
  return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

bool TPipeWireProducer::Start() {
  if (!PipeWireStubs::Load()) {
    error_ = "no PipeWire client library";
    return false;
  }
  // The stream keeps a pointer to this table instead of a copy, so it has to outlive the stream;
  // static storage sees to that.
  static const pw_stream_events Events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = OnParamChanged;
    return e;
  }();
  loop_.reset(pw_thread_loop_new("test-producer", nullptr));
  context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  pw_thread_loop_start(loop_.get());
  {
    // The loop thread already runs, so connecting and setting up the stream must keep it out.
    TLoopLock locked(loop_.get());
    core_.reset(pw_context_connect(context_.get(), nullptr, 0));
    if (!core_) {
      error_ = "the producer reaches no PipeWire";
      return false;
    }
    // A camera's class and role, so that the device list has it too.
    pw_properties *props =
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
                          name_.c_str(), PW_KEY_NODE_DESCRIPTION, name_.c_str(), nullptr);
    stream_.reset(pw_stream_new(core_.get(), name_.c_str(), props));
    pw_stream_add_listener(stream_.get(), &streamHook_, &Events, this);
    uint8_t room[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, room, sizeof room);
    const spa_pod *params[] = {FormatPod(builder, width_, height_)};
    // Has PipeWire map the buffers into this process, which gives Fill a pointer to write through.
    auto flags = pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(stream_.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
      error_ = "the producer's stream does not connect";
      return false;
    }
  }
  // Waited for outside the lock, since the loop thread has to run for the node to get registered.
  if (!WaitUntil([&] { return !PipeWireNodeProperty(name_, "id").empty(); }, StartMilliseconds)) {
    error_ = "the producer's node " + name_ + " is not in the graph";
    return false;
  }
  // Started last, when the stream exists and is visible, because Run uses it without any check.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// This is an offer only. Fill goes on with the old size until the other side agrees and
// OnParamChanged stores the new one.
void TPipeWireProducer::Resize(int width, int height) {
  TLoopLock locked(loop_.get());
  uint8_t room[1024];
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, room, sizeof room);
  const spa_pod *params[] = {FormatPod(builder, width, height)};
  pw_stream_update_params(stream_.get(), params, 1);
}

// Holds back Run's next pictures; one that is already inside SendOne may still go out.
void TPipeWireProducer::Stall() {
  std::lock_guard guard(lock_);
  stalled_ = true;
}

// Sends at once, without the pace of Run, and lets Run go on afterwards. Call Stall first, or
// Run's pictures mix with these.
void TPipeWireProducer::Burst(int count) {
  for (int i = 0; i < count; ++i) SendOne();
  std::lock_guard guard(lock_);
  stalled_ = false;
}

void TPipeWireProducer::SendOne() {
  // A picture goes out with the graph's next cycle; one that finds every buffer still out
  // waits for one to come back.
  auto deadline = std::chrono::steady_clock::now() + CycleLimit;
  while (!Fill()) {
    std::unique_lock guard(lock_);
    // A picture given up here was not counted, so its number is used by the next one and the
    // sequence has no gap.
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) return;
    // Nothing signals the return of a buffer, so this wait is a short poll; lock_ is released
    // before Fill is tried again.
    changed_.wait_for(guard, BufferPoll);
  }
}

void TPipeWireProducer::Run() {
  auto period = std::chrono::microseconds(1000000 / rate_);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Steps from the planned time, not from now, so delays do not add up: at a rate of 30 the step
    // is 33333 microseconds, and late pictures follow at once. The plan moves on during a stall
    // too, so its end brings no rush from this thread.
    next += period;
    {
      std::unique_lock guard(lock_);
      if (changed_.wait_until(guard, next, [&] { return stopping_; })) return;
      if (stalled_) continue;
    }
    SendOne();
  }
}

void TPipeWireProducer::OnParamChanged(void *self, uint32_t id, const spa_pod *param) {
  auto *p = static_cast<TPipeWireProducer *>(self);
  // A null param means that the format was cleared; the last agreed size then stays.
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  int width = int(info.size.width), height = int(info.size.height);
  {
    std::lock_guard guard(p->lock_);
    p->agreedWidth_ = width;
    p->agreedHeight_ = height;
  }
  uint8_t room[1024];
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, room, sizeof room);
  int stride = width * BytesPerPixel;
  // The buffers follow from the format: 640x480 needs a stride of 2560 and 1228800 bytes. Four are
  // preferred and two to eight accepted. The second object asks for room for a header, without
  // which Fill could attach no time or number.
  const spa_pod *params[] = {
      static_cast<const spa_pod *>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
          SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
          SPA_POD_Int(stride * height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
          SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
      static_cast<const spa_pod *>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
          SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
  };
  pw_stream_update_params(p->stream_.get(), params, 2);
}

// Sends one picture; false means that no buffer was free or none fits the agreed size yet, and
// SendOne tries again. The loop stays locked from reading sent_ to raising it, so Run and Burst
// cannot send the same number twice.
bool TPipeWireProducer::Fill() {
  TLoopLock locked(loop_.get());
  pw_buffer *b = pw_stream_dequeue_buffer(stream_.get());
  if (!b) return false;
  spa_buffer *buffer = b->buffer;
  int width, height, number;
  {
    std::lock_guard guard(lock_);
    width = agreedWidth_;
    height = agreedHeight_;
    number = sent_;
  }
  spa_data &data = buffer->datas[0];
  int stride = width * BytesPerPixel;
  // The width is 0 until a format is agreed, and after a resize a buffer of the old size may be
  // too small. The product is taken in 64 bits so that it cannot overflow.
  if (!data.data || int64_t(stride) * height > int64_t(data.maxsize) || width == 0) {
    pw_stream_queue_buffer(stream_.get(), b);
    return false;
  }
  uint8_t red, green, blue;
  ColourOf(number, red, green, blue);
  auto *pixels = static_cast<uint8_t *>(data.data);
  for (int i = 0; i < width * height; ++i) {
    // BGRx lies in memory as blue, green, red and a filler byte.
    pixels[i * 4] = blue;
    pixels[i * 4 + 1] = green;
    pixels[i * 4 + 2] = red;
    pixels[i * 4 + 3] = 0xff;
  }
  data.chunk->offset = 0;
  data.chunk->stride = stride;
  data.chunk->size = uint32_t(stride * height);
  // The header is there only if the other side agreed to it, so a picture may go without.
  if (auto *header = static_cast<spa_meta_header *>(
          spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->pts = av_gettime_relative() * 1000; // the monotonic clock, in nanoseconds
    header->seq = uint64_t(number);
  }
  pw_stream_queue_buffer(stream_.get(), b);
  std::lock_guard guard(lock_);
  ++sent_;
  return true;
}

} // namespace ziv::test
