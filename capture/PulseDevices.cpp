// The capture sources of the sound server (PulseAudio, or PipeWire's pulse interface),
// monitors of the outputs included, named by their description and known by their source
// name.
#include <chrono>
#include <memory>
#include <thread>

#include "capture/CaptureDevices.h"
#include "capture/PulseStubs.h"

namespace ziv {

namespace {

// Bounds the whole listing: a server that accepts and never answers must not hang the viewer.
constexpr auto ListingTimeLimit = std::chrono::seconds(3);

struct TListing {
  std::vector<TCaptureDevice> Devices;
  bool Done = false;
};

void OnSource(pa_context *, const pa_source_info *info, int eol, void *userdata) {
  auto *listing = static_cast<TListing *>(userdata);
  if (eol) {
    listing->Done = true;
    return;
  }
  if (!info || !info->name) return;
  std::string name = info->description && *info->description ? info->description : info->name;
  listing->Devices.push_back(
      {.Category = ccAudio, .Name = name, .Format = "pulse", .Url = info->name, .Id = info->name});
}

} // namespace

std::vector<TCaptureDevice> ListPulseSources(bool &serverReached) {
  serverReached = false;
  if (!PulseStubs::Load()) return {};
  TPulseMainloopPtr loop(pa_mainloop_new());
  if (!loop) return {};
  TPulseContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), "Lumacap device list"));
  if (!context) return {};
  // No autospawn: listing devices must never start a sound server as a side effect.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};

  auto deadline = std::chrono::steady_clock::now() + ListingTimeLimit;
  // Non-blocking steps with short sleeps, so the time limit holds even when nothing arrives.
  auto step = [&] {
    if (std::chrono::steady_clock::now() > deadline) return false;
    int dispatched = pa_mainloop_iterate(loop.get(), 0, nullptr);
    if (dispatched < 0) return false;
    if (dispatched == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || !step()) return {};
  }
  serverReached = true;
  TListing listing;
  TPulseOperationPtr op(pa_context_get_source_info_list(context.get(), OnSource, &listing));
  if (!op) return {};
  while (!listing.Done && pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING && step()) {
  }
  return listing.Done ? std::move(listing.Devices) : std::vector<TCaptureDevice>{};
}

} // namespace ziv
