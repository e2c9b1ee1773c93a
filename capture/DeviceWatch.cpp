#include "capture/DeviceWatch.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "capture/CameraPortal.h"
#include "capture/PipeWireRegistry.h"
#include "capture/PulseStubs.h"

namespace ziv {

namespace {

// A sound server that is gone is looked for again this often.
constexpr auto ReconnectPause = std::chrono::seconds(1);
// Bounds a question to the sound server: one that accepts and never answers must not hang.
constexpr auto QuestionTimeLimit = std::chrono::seconds(3);

// A file descriptor closed with its owner.
struct TFd {
  int Fd = -1;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
};

// A connection made on its own main loop, stepped without blocking until `done` or the limit.
class TQuestion {
public:
  bool Connect(const char *clientName) {
    if (!PulseStubs::Load()) return false;
    loop_.reset(pa_mainloop_new());
    if (!loop_) return false;
    context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), clientName));
    // No autospawn: asking must never start a sound server as a side effect.
    if (!context_ || pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return false;
    return StepUntil([this] {
      pa_context_state_t state = pa_context_get_state(context_.get());
      if (!PA_CONTEXT_IS_GOOD(state)) failed_ = true;
      return state == PA_CONTEXT_READY;
    });
  }
  // Runs the operation until `done` says it is answered.
  template <typename Done> bool Await(pa_operation *raw, Done done) {
    TPulseOperationPtr op(raw);
    if (!op) return false;
    return StepUntil([&] {
      if (pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING) failed_ = !done();
      return done();
    });
  }
  pa_context *Context() const { return context_.get(); }

private:
  template <typename Ready> bool StepUntil(Ready ready) {
    auto deadline = std::chrono::steady_clock::now() + QuestionTimeLimit;
    failed_ = false;
    while (!ready()) {
      if (failed_ || std::chrono::steady_clock::now() > deadline) return false;
      int dispatched = pa_mainloop_iterate(loop_.get(), 0, nullptr);
      if (dispatched < 0) return false;
      if (dispatched == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  TPulseMainloopPtr loop_;
  TPulseContextPtr context_;
  bool failed_ = false;
};

} // namespace

TDeviceWatch::TDeviceWatch(TChanged changed, std::string deviceFolder)
    : changed_(std::move(changed)), deviceFolder_(std::move(deviceFolder)) {
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  soundThread_ = std::thread([this] { RunSound(); });
  cameraThread_ = std::thread([this] { RunCameras(); });
  pipewireThread_ = std::thread([this] { RunPipeWire(); });
}

TDeviceWatch::~TDeviceWatch() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    if (loop_) pa_mainloop_wakeup(loop_);
    if (pipewire_) pipewire_->Wake();
  }
  stopped_.notify_all();
  if (stopEvent_ >= 0) {
    uint64_t one = 1;
    (void)!::write(stopEvent_, &one, sizeof one);
  }
  soundThread_.join();
  cameraThread_.join();
  pipewireThread_.join();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

void TDeviceWatch::RunSound() {
  if (!PulseStubs::Load()) return;
  bool again = false;
  while (!stopping_) {
    FollowSoundServer(again);
    again = true;
    // Gone (or never there): its sources are gone too, and it is looked for again.
    std::unique_lock guard(lock_);
    stopped_.wait_for(guard, ReconnectPause, [this] { return stopping_.load(); });
  }
}

void TDeviceWatch::FollowSoundServer(bool reconnecting) {
  TPulseMainloopPtr loop(pa_mainloop_new());
  if (!loop) return;
  TPulseContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), "Lumacap device watch"));
  if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    loop_ = loop.get();
  }
  struct TState {
    TDeviceWatch *Watch;
    bool Subscribed = false;
  } state{this};
  pa_context_set_subscribe_callback(
      context.get(),
      [](pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata) {
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Sources that come and go, and a new default or renamed server; a source's
        // volume changes are of no interest.
        if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) ||
            facility == PA_SUBSCRIPTION_EVENT_SERVER)
          static_cast<TState *>(userdata)->Watch->changed_(ccAudio);
      },
      &state);
  bool wasReady = false;
  while (!stopping_) {
    pa_context_state_t s = pa_context_get_state(context.get());
    if (!PA_CONTEXT_IS_GOOD(s)) break;
    if (s == PA_CONTEXT_READY && !state.Subscribed) {
      state.Subscribed = true;
      auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
      if (pa_operation *op = pa_context_subscribe(context.get(), mask, nullptr, nullptr)) pa_operation_unref(op);
      soundSubscribed_ = true;
      wasReady = true;
      // What came or went while nobody was listening; the lists the listener read at its start
      // are as new as this subscription.
      if (reconnecting) changed_(ccAudio);
    }
    // Blocks until the server says something or the destructor wakes the loop.
    if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) break;
  }
  {
    std::lock_guard guard(lock_);
    loop_ = nullptr;
  }
  soundSubscribed_ = false;
  if (wasReady && !stopping_) changed_(ccAudio);
}

void TDeviceWatch::RunCameras() {
  TFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (notify.Fd < 0 || stopEvent_ < 0) return;
  // udev creates the node and then sets its owner and rights: both count.
  if (::inotify_add_watch(notify.Fd, deviceFolder_.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) < 0)
    return;
  camerasWatched_ = true;
  alignas(inotify_event) char buffer[4096];
  while (!stopping_) {
    pollfd fds[2] = {{notify.Fd, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    bool cameras = false;
    ssize_t n;
    while ((n = ::read(notify.Fd, buffer, sizeof buffer)) > 0) {
      for (char *p = buffer; p < buffer + n;) {
        auto *event = reinterpret_cast<inotify_event *>(p);
        if (event->len && std::strncmp(event->name, "video", 5) == 0) cameras = true;
        p += sizeof(inotify_event) + event->len;
      }
    }
    if (cameras) changed_(ccVideo);
  }
  camerasWatched_ = false;
}

void TDeviceWatch::RunPipeWire() {
  if (!PipeWireStubs::Load()) return;
  bool again = false;
  while (!stopping_) {
    // A listener's own failure (out of memory) must not end the process from this thread.
    try {
      FollowPipeWire(again);
    } catch (...) {
    }
    again = true;
    // Gone (or never there): its cameras are gone too, and it is looked for again.
    std::unique_lock guard(lock_);
    stopped_.wait_for(guard, ReconnectPause, [this] { return stopping_.load(); });
  }
}

void TDeviceWatch::FollowPipeWire(bool reconnecting) {
  TPwConnection connection;
  // The registry's video sources by id: its removals name only the id.
  std::set<uint32_t> sources;
  bool ready = false;
  // Any video source counts, not only cameras: the summary the registry gives may lack what
  // tells a camera (its API), and a listing too many costs nothing.
  connection.OnGlobal = [&](uint32_t id, const char *type, const TPwProps &props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !IsVideoSourceNode(props)) return;
    sources.insert(id);
    if (ready) changed_(ccVideo);
  };
  connection.OnGlobalRemove = [&](uint32_t id) {
    if (sources.erase(id) && ready) changed_(ccVideo);
  };
  std::string error;
  // Inside a sandbox the portal may wait for the user's answer to its dialog, as long as the
  // watch runs; the lists read meanwhile had no cameras.
  bool sandboxed = InsideSandbox();
  AVIOInterruptCB stop = {[](void *watch) { return int(static_cast<TDeviceWatch *>(watch)->stopping_.load()); }, this};
  if (!ConnectForCameras(connection, stop, error)) return;
  // Published for the destructor's wake-up while it exists, on every way out.
  struct TPublished {
    TDeviceWatch &Watch;
    ~TPublished() {
      std::lock_guard guard(Watch.lock_);
      Watch.pipewire_ = nullptr;
    }
  };
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    pipewire_ = &connection;
  }
  TPublished published{*this};
  // The nodes there at the start are what the listener's first lists hold.
  if (connection.Roundtrip(std::chrono::steady_clock::now() + QuestionTimeLimit)) {
    ready = true;
    pipewireWatched_ = true;
    if (reconnecting || sandboxed) changed_(ccVideo);
    connection.RunUntilWoken();
  }
  pipewireWatched_ = false;
  if (ready && !stopping_) changed_(ccVideo);
}

TSoundRoute DescribeSoundRoute(const std::string &sourceName) {
  TSoundRoute route;
  TQuestion question;
  if (!question.Connect("Lumacap sound route")) return route;
  struct TAnswer {
    const std::string *Wanted = nullptr;
    bool Done = false, Found = false, Microphone = false;
    std::string DefaultSink;
    bool ServerDone = false, SinkDone = false, SinkLocal = false;
  } answer;
  answer.Wanted = &sourceName;
  bool listed = question.Await(
      pa_context_get_source_info_list(
          question.Context(),
          [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *a = static_cast<TAnswer *>(userdata);
            if (eol) {
              a->Done = true;
              return;
            }
            if (!info || !info->name || a->Found) return;
            // By the source's own name, the device's identity: descriptions can repeat.
            if (*a->Wanted != info->name) return;
            a->Found = true;
            a->Microphone = info->monitor_of_sink == PA_INVALID_INDEX && !(info->flags & PA_SOURCE_NETWORK);
          },
          &answer),
      [&] { return answer.Done; });
  if (!listed || !answer.Found) return route;
  bool serverKnown = question.Await(
      pa_context_get_server_info(
          question.Context(),
          [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *a = static_cast<TAnswer *>(userdata);
            if (info && info->default_sink_name) a->DefaultSink = info->default_sink_name;
            a->ServerDone = true;
          },
          &answer),
      [&] { return answer.ServerDone; });
  if (!serverKnown || answer.DefaultSink.empty()) return route;
  bool sinkKnown = question.Await(
      pa_context_get_sink_info_by_name(
          question.Context(), answer.DefaultSink.c_str(),
          [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *a = static_cast<TAnswer *>(userdata);
            if (eol) {
              a->SinkDone = true;
              return;
            }
            // A sink that sends its sound to another machine (a tunnel, RTP) plays nothing here.
            if (info) a->SinkLocal = !(info->flags & PA_SINK_NETWORK);
          },
          &answer),
      [&] { return answer.SinkDone; });
  if (!sinkKnown) return route;
  route.Known = true;
  route.Microphone = answer.Microphone;
  route.OutputIsLocal = answer.SinkLocal;
  return route;
}

} // namespace ziv
