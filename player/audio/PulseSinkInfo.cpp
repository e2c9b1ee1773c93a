#include "player/audio/PulseSinkInfo.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "player/audio/PulseHandles.h"

namespace ziv {

using namespace PulsePlayback;

namespace {

constexpr const char *ClientName = "Lumacap player";
// A server that takes the connection and then does not answer (a stopped process) is not
// waited for longer: the output is then opened as the input's channels ask.
constexpr auto AnswerTimeout = std::chrono::seconds(2);

// Written by the loop's thread, read by the asking one, both under the loop's lock; that lock
// is taken inside the client library, where the race detector does not look, so the answers
// carry their own order as well.
struct TQuery {
  pa_threaded_mainloop *Loop = nullptr;
  std::atomic<bool> ServerAnswered{false}, SinkAnswered{false}, TimedOut{false};
  std::atomic<int> Channels{0};
  std::string Sink() {
    std::lock_guard guard(SinkLock);
    return DefaultSink;
  }
  void SetSink(const char *name) {
    std::lock_guard guard(SinkLock);
    DefaultSink = name;
  }

private:
  std::mutex SinkLock;
  std::string DefaultSink;
};

void Wake(void *opaque) { pa_threaded_mainloop_signal(static_cast<TQuery *>(opaque)->Loop, 0); }

void OnContextState(pa_context *, void *opaque) { Wake(opaque); }

void OnServerInfo(pa_context *, const pa_server_info *info, void *opaque) {
  auto *query = static_cast<TQuery *>(opaque);
  if (info && info->default_sink_name) query->SetSink(info->default_sink_name);
  query->ServerAnswered = true;
  Wake(opaque);
}

// Called once for the sink and once more at the end of the list (or on an error).
void OnSinkInfo(pa_context *, const pa_sink_info *info, int last, void *opaque) {
  auto *query = static_cast<TQuery *>(opaque);
  if (last == 0 && info) query->Channels = info->sample_spec.channels;
  if (last == 0) return;
  query->SinkAnswered = true;
  Wake(opaque);
}

void OnTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *opaque) {
  static_cast<TQuery *>(opaque)->TimedOut = true;
  Wake(opaque);
}

// The library's time events are on the wall clock.
struct timeval Deadline() {
  auto at = std::chrono::system_clock::now() + AnswerTimeout;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  struct timeval tv;
  tv.tv_sec = time_t(micros / 1000000);
  tv.tv_usec = suseconds_t(micros % 1000000);
  return tv;
}

// Waits under the loop's lock until done() holds or the time is up; done() as it stands then.
template <typename Done> bool WaitFor(TQuery &query, Done done) {
  while (!done() && !query.TimedOut) pa_threaded_mainloop_wait(query.Loop);
  return done();
}

bool Finish(pa_operation *operation) {
  if (!operation) return false;
  pa_operation_unref(operation);
  return true;
}

} // namespace

int PulseDefaultSinkChannels() {
  if (!Load()) return 0;
  std::unique_ptr<pa_threaded_mainloop, TLoopDeleter> loop(pa_threaded_mainloop_new());
  if (!loop) return 0;
  TQuery query;
  query.Loop = loop.get();
  pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop.get());
  std::unique_ptr<pa_context, TContextDeleter> context(pa_context_new(api, ClientName));
  if (!context) return 0;
  pa_context_set_state_callback(context.get(), OnContextState, &query);
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // Nothing runs yet: the context goes without the loop's lock.
    context.reset();
    return 0;
  }
  if (pa_threaded_mainloop_start(loop.get()) < 0) {
    context.reset();
    return 0;
  }
  int channels = 0;
  {
    TLoopLock lock(loop.get());
    struct timeval deadline = Deadline();
    pa_time_event *timer = api->time_new(api, &deadline, OnTimeout, &query);
    auto ready = [&] {
      pa_context_state_t state = pa_context_get_state(context.get());
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (WaitFor(query, ready) && pa_context_get_state(context.get()) == PA_CONTEXT_READY &&
        Finish(pa_context_get_server_info(context.get(), OnServerInfo, &query)) &&
        WaitFor(query, [&] { return query.ServerAnswered.load(); }) && !query.Sink().empty() &&
        Finish(pa_context_get_sink_info_by_name(context.get(), query.Sink().c_str(), OnSinkInfo, &query)) &&
        WaitFor(query, [&] { return query.SinkAnswered.load(); }))
      channels = query.Channels;
    if (timer) api->time_free(timer);
    // Under the lock: no callback of the context runs while it goes.
    context.reset();
  }
  return channels;
}

} // namespace ziv
