#include "player/audio/PulseOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <libavutil/channel_layout.h>

#include "player/audio/PulseHandles.h"

namespace ziv {

using namespace PulsePlayback;

namespace {

constexpr const char *ClientName = "Lumacap player";
constexpr const char *StreamName = "Playback";
constexpr const char *NoLibraryText = "the PulseAudio client library is not available";
constexpr const char *UnnamedChannelText = "a channel of the layout has no PulseAudio name";
constexpr const char *LoopFailedText = "pa_threaded_mainloop_new failed";
constexpr const char *LoopStartFailedText = "pa_threaded_mainloop_start failed";
constexpr const char *ContextFailedText = "pa_context_new failed";
constexpr const char *UnknownErrorText = "unknown error";
// Far from the small numbers SDL gives its devices.
constexpr SDL_AudioDeviceID FirstId = 0x70000000;

// FFmpeg's channel bits and PulseAudio's names of the same places.
struct TChannelName {
  uint64_t Bit;
  pa_channel_position_t Position;
};
constexpr TChannelName ChannelNames[] = {
    {AV_CH_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT},
    {AV_CH_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_RIGHT},
    {AV_CH_FRONT_CENTER, PA_CHANNEL_POSITION_FRONT_CENTER},
    {AV_CH_LOW_FREQUENCY, PA_CHANNEL_POSITION_LFE},
    {AV_CH_BACK_LEFT, PA_CHANNEL_POSITION_REAR_LEFT},
    {AV_CH_BACK_RIGHT, PA_CHANNEL_POSITION_REAR_RIGHT},
    {AV_CH_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER},
    {AV_CH_FRONT_RIGHT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER},
    {AV_CH_BACK_CENTER, PA_CHANNEL_POSITION_REAR_CENTER},
    {AV_CH_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_LEFT},
    {AV_CH_SIDE_RIGHT, PA_CHANNEL_POSITION_SIDE_RIGHT},
};

// The layout's channels in FFmpeg's order (the order of their bits); false when one has no
// name here or the count is not the layout's.
bool ChannelMap(int64_t layout, int channels, pa_channel_map &map) {
  map = {};
  for (uint64_t bit = 1; bit && map.channels < PA_CHANNELS_MAX; bit <<= 1) {
    if (!(uint64_t(layout) & bit)) continue;
    const TChannelName *name = nullptr;
    for (const TChannelName &n : ChannelNames)
      if (n.Bit == bit) name = &n;
    if (!name) return false;
    map.map[map.channels++] = name->Position;
  }
  return map.channels == channels;
}

struct TStreamDeleter {
  void operator()(pa_stream *stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

class TPulseOutput {
public:
  ~TPulseOutput() {
    if (!loop_) return;
    {
      TLoopLock lock(loop_.get());
      stream_.reset();
      context_.reset();
    }
    loop_.reset();
  }

  bool Open(const TPulseOutputSpec &spec, std::string &error) {
    spec_ = spec;
    block_.assign(size_t(std::max(spec.BufferBytes, 1)), 0);
    written_ = block_.size();
    pa_channel_map map;
    if (!ChannelMap(spec.Layout, spec.Channels, map)) {
      error = UnnamedChannelText;
      return false;
    }
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) return Fail(error, LoopFailedText);
    loopHandle_ = loop_.get();
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), ClientName));
    if (!context_) return Fail(error, ContextFailedText);
    pa_context_set_state_callback(context_.get(), OnContextState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
      return Fail(error, pa_strerror(pa_context_errno(context_.get())));
    if (pa_threaded_mainloop_start(loop_.get()) < 0) return Fail(error, LoopStartFailedText);

    TLoopLock lock(loop_.get());
    pa_context_state_t contextState;
    while ((contextState = pa_context_get_state(context_.get())) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(contextState))
      pa_threaded_mainloop_wait(loop_.get());
    if (contextState != PA_CONTEXT_READY) return Fail(error, pa_strerror(pa_context_errno(context_.get())));

    pa_sample_spec sample{PA_SAMPLE_S16NE, uint32_t(spec.Rate), uint8_t(spec.Channels)};
    stream_.reset(pa_stream_new(context_.get(), StreamName, &sample, &map));
    if (!stream_) return Fail(error, pa_strerror(pa_context_errno(context_.get())));
    pa_stream_set_state_callback(stream_.get(), OnStreamState, this);
    pa_stream_set_write_callback(stream_.get(), OnWrite, this);
    // As SDL asks for its own streams: the server holds about one device buffer.
    pa_buffer_attr attributes{uint32_t(-1), uint32_t(block_.size()), uint32_t(-1), uint32_t(-1), uint32_t(-1)};
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_.get(), nullptr, &attributes, flags, nullptr, nullptr) < 0)
      return Fail(error, pa_strerror(pa_context_errno(context_.get())));
    pa_stream_state_t streamState;
    while ((streamState = pa_stream_get_state(stream_.get())) != PA_STREAM_READY &&
           PA_STREAM_IS_GOOD(streamState))
      pa_threaded_mainloop_wait(loop_.get());
    if (streamState != PA_STREAM_READY) return Fail(error, pa_strerror(pa_context_errno(context_.get())));
    ready_ = true;
    return true;
  }

  // As SDL's paused devices: the stream goes on, with silence.
  void Pause(bool pause) { paused_ = pause; }

  bool Stopped() const { return failed_; }

private:
  // Gives up an open that failed; the destructor frees what was made.
  static bool Fail(std::string &error, const char *why) {
    error = why ? why : UnknownErrorText;
    return false;
  }

  static void OnContextState(pa_context *context, void *opaque) {
    auto *self = static_cast<TPulseOutput *>(opaque);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->ready_) self->failed_ = true;
    pa_threaded_mainloop_signal(self->loopHandle_, 0);
  }

  static void OnStreamState(pa_stream *stream, void *opaque) {
    auto *self = static_cast<TPulseOutput *>(opaque);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->ready_) self->failed_ = true;
    pa_threaded_mainloop_signal(self->loopHandle_, 0);
  }

  // The callback fills whole device buffers, as SDL asks it; the server takes what it asks
  // for, and the rest of a buffer waits for its next request.
  static void OnWrite(pa_stream *stream, size_t, void *opaque) {
    auto *self = static_cast<TPulseOutput *>(opaque);
    std::vector<uint8_t> &block = self->block_;
    for (;;) {
      size_t writable = pa_stream_writable_size(stream);
      if (writable == size_t(-1)) {
        self->failed_ = true;
        return;
      }
      if (writable == 0) return;
      if (self->written_ == block.size()) {
        try {
          if (self->paused_)
            std::memset(block.data(), 0, block.size());
          else
            self->spec_.Callback(self->spec_.UserData, block.data(), int(block.size()));
        } catch (...) {
          // Nothing may leave the client library's thread: this block is silence.
          std::memset(block.data(), 0, block.size());
        }
        self->written_ = 0;
      }
      size_t n = std::min(writable, block.size() - self->written_);
      if (pa_stream_write(stream, block.data() + self->written_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        self->failed_ = true;
        return;
      }
      self->written_ += n;
    }
  }

  // Declared first, gone last: the context and the stream go while the loop still runs.
  std::unique_ptr<pa_threaded_mainloop, TLoopDeleter> loop_;
  std::unique_ptr<pa_context, TContextDeleter> context_;
  std::unique_ptr<pa_stream, TStreamDeleter> stream_;
  TPulseOutputSpec spec_;
  std::vector<uint8_t> block_;
  size_t written_ = 0; // of block_, to the server
  // The loop's lock orders what the callbacks share with the rest, but it is taken inside the
  // client library, where the race detector does not look: what they share is also written
  // in ways it sees (atomics, and a handle set before the loop's thread starts and never
  // again, where the owner is reset while the thread is stopped).
  pa_threaded_mainloop *loopHandle_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> paused_{true};
};

std::mutex OutputsLock;
std::map<SDL_AudioDeviceID, std::shared_ptr<TPulseOutput>> Outputs;
SDL_AudioDeviceID NextId = FirstId;

std::shared_ptr<TPulseOutput> Find(SDL_AudioDeviceID id) {
  std::lock_guard guard(OutputsLock);
  auto found = Outputs.find(id);
  return found == Outputs.end() ? nullptr : found->second;
}

} // namespace

SDL_AudioDeviceID OpenPulseOutput(const TPulseOutputSpec &spec, std::string &error) {
  if (!PulsePlayback::Load()) {
    error = NoLibraryText;
    return 0;
  }
  auto output = std::make_shared<TPulseOutput>();
  if (!output->Open(spec, error)) return 0;
  std::lock_guard guard(OutputsLock);
  SDL_AudioDeviceID id = NextId++;
  Outputs[id] = std::move(output);
  return id;
}

bool IsPulseOutput(SDL_AudioDeviceID id) { return id >= FirstId && Find(id) != nullptr; }

void PausePulseOutput(SDL_AudioDeviceID id, bool pause) {
  if (std::shared_ptr<TPulseOutput> output = Find(id)) output->Pause(pause);
}

bool PulseOutputStopped(SDL_AudioDeviceID id) {
  std::shared_ptr<TPulseOutput> output = Find(id);
  return !output || output->Stopped();
}

void ClosePulseOutput(SDL_AudioDeviceID id) {
  std::shared_ptr<TPulseOutput> output;
  {
    std::lock_guard guard(OutputsLock);
    auto found = Outputs.find(id);
    if (found == Outputs.end()) return;
    output = std::move(found->second);
    Outputs.erase(found);
  }
  // Outside the lock: the stream's last callback may still be running and is waited for.
}

} // namespace ziv
