#pragma once
// An output stream of the player's own on a PulseAudio server, for outputs whose channels
// SDL's pulseaudio driver names wrongly: it names the seventh and eighth of eight channels
// front-left and front-right of centre, where 7.1 has its sides, and a 7.1 sink then mixes
// them into its sides with its fronts and backs (and 4 channels are no quad there). This
// stream names every channel by the output's layout. It behaves as an SDL audio device does: opened paused (playing silence),
// its callback asked for one device buffer at a time on the client library's thread, paused
// and started, closed (no callback runs after that), and seen stopped once the server went
// away. Its ids are apart from SDL's.
#include <SDL.h>

#include <cstdint>
#include <string>

namespace ziv {

struct TPulseOutputSpec {
  int Rate = 0;
  int Channels = 0;
  int64_t Layout = 0;   // FFmpeg's channel bits, one per channel
  int BufferBytes = 0;  // what one callback fills
  SDL_AudioCallback Callback = nullptr;
  void *UserData = nullptr;
};

// The stream on the server's default sink, paused; its id, or 0 with the reason in `error`.
SDL_AudioDeviceID OpenPulseOutput(const TPulseOutputSpec &spec, std::string &error);
bool IsPulseOutput(SDL_AudioDeviceID id);
void PausePulseOutput(SDL_AudioDeviceID id, bool pause);
// True once the server or the stream failed.
bool PulseOutputStopped(SDL_AudioDeviceID id);
void ClosePulseOutput(SDL_AudioDeviceID id);

} // namespace ziv
