#pragma once
// What the PulseAudio server says of its default sink, asked of the server itself. SDL's
// answer for the default device (SDL_GetDefaultAudioInfo) reads the sink's name while its
// own hot-plug thread may free and replace it, so with SDL's pulseaudio driver the output's
// channel count is asked here instead.
namespace ziv {

// The default sink's channel count; 0 when the library, the server or the sink cannot tell
// within a short while.
int PulseDefaultSinkChannels();

} // namespace ziv
