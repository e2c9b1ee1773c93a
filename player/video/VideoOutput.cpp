#include "player/video/VideoOutput.h"

#include "player/engine/FFBasePlay.h"

namespace ziv {

TVideoOutput::TVideoOutput(TFFBasePlayer &player)
    : Surface(player, Settings, Hooks), player_(player),
      sdlSink_(player, Surface, Settings, Hooks), hostSink_(player, Settings),
      sink_(&sdlSink_) {}

TVideoOutput::~TVideoOutput() = default;

void TVideoOutput::SelectOutput(THostPictureFormat format) {
  bool host = format != THostPictureFormat::None;
  // A window kept from an earlier playback into the host's window is of no use now.
  if (host && !HostDrawn()) Surface.Release();
  hostSink_.SetFormat(format);
  sink_ = host ? static_cast<TVideoSink *>(&hostSink_) : &sdlSink_;
}

} // namespace ziv
