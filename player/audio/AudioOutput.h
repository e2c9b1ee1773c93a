#pragma once
// The audio path of a session after the decoder: the SDL output device with its fallbacks
// and its return after it went away, the device callback (volume, mute, the audio hook, the
// visualisation ring), the production of output blocks (conversion to the device format, the
// clock-driven sample-count correction, tempo and pitch through SoundTouch) and the audio
// clock that results.
#include <cstdint>
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *InvalidSampleRateText = "Invalid sample rate or channel count!";
inline constexpr const char *AudioOpenRetryText = "SDL_OpenAudio (%d channels, %d Hz): %s";
inline constexpr const char *NoMoreCombinationsText =
    "No more combinations to try, audio open failed";
inline constexpr const char *AudioFormatUnsupportedText =
    "SDL advised audio format %d is not supported!";
inline constexpr const char *ChannelCountUnsupportedText =
    "SDL advised channel count %d is not supported!";
inline constexpr const char *SamplesBufferSizeFailedText = "av_samples_get_buffer_size failed";
inline constexpr const char *ChannelsChangedText = "Audio channels changed from %d to %d (SDL advised)";
inline constexpr const char *DeviceChannelsText =
    "Audio output has %d channels: the decoded %s is mixed to them";
inline constexpr const char *OwnPulseOutputText =
    "Audio output is a PulseAudio stream of its own, its channels named as %s";
inline constexpr const char *OwnPulseOutputFailedText =
    "Audio output of its own on PulseAudio not opened (%s): through SDL, which misnames some channels";
inline constexpr const char *SampleRateChangedText =
    "Audio sample rate changed from %d to %d (SDL advised)";
inline constexpr const char *CurrentAudioDeviceText = "Current audio device [SDL audio id %d]: %s";
inline constexpr const char *ResamplerCreateFailedText =
    "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
    "channels!";
inline constexpr const char *TempoFormatInvalidText =
    "Invalidate audio format for changing playback speed and/or audio pitch.";
inline constexpr const char *AudioOutputLostText =
    "Audio output [SDL audio id %d] lost: %s; playing on without sound until it opens again";
inline constexpr const char *AudioOutputReopenedText = "Audio output opened again [SDL audio id %d]: %s";
inline constexpr const char *AudioReopenFailedText = "Audio output not opened again: %s; next try in %.2f s";
inline constexpr const char *AudioFrameChangedText =
    "Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d to rate:%d ch:%d "
    "fmt:%s layout:%s serial:%d";

// Channel layouts travel as the bits of a native-order layout, 0 for none or unknown.
int64_t LayoutMask(const AVChannelLayout &layout);
// The default layout for a channel count, 0 when there is none.
int64_t DefaultLayoutMask(int channels);
int LayoutChannels(int64_t mask);
// A layout for the libraries: from the bits, or an unspecified one of `channels` channels.
AVChannelLayout MakeLayout(int64_t mask, int channels);
std::string LayoutText(int64_t mask, int channels);

// Opens the output device for the wanted layout, channel count and rate (falling back to
// other counts and rates), fills AudioTgt and returns the device buffer size in bytes, or
// -1. Opening is serialised across players. The device starts paused.
int AudioOpen(TFFBasePlayer &player, TPlaySession &session, int64_t wantedLayout,
              int wantedChannels, int wantedRate);
// The output device of a session, SDL's or a PulseAudio stream of the player's own (see
// PulseOutput.h): started or paused, closed (no callback runs after that), and whether it
// stopped because its sound server went away.
void PauseAudioOutput(SDL_AudioDeviceID id, bool pause);
void CloseAudioOutput(SDL_AudioDeviceID id);
bool AudioOutputStopped(SDL_AudioDeviceID id);
// One step of the play thread (under PlayLock) for a session with sound: notices an output
// device that went away (its sound server died), warns, closes it and lets the external
// clock stand in for the audio clock; then, until the device is back, passes the audio
// frames over as their time comes and tries to open the device again, off the play thread,
// after a pause that doubles with each failure up to two seconds.
void WatchAudioOutput(TFFBasePlayer &player, TPlaySession &session);
// While the output device is gone: passes over the audio frames whose time has come on the
// master clock (less the latency of a device, so that the sound of a device opened now is
// on time), moving AudioClock with them and AudioSyncClock with the master clock.
void PassOverAudioFrames(TPlaySession &session);
// Seconds from handing a block to the device to its being heard: the server's lead as the
// callbacks measured it (one device buffer until then) and the block itself.
double OutputLatency(const TPlaySession &session);
// The SDL device callback; the user data is the session.
void AudioCallback(void *opaque, Uint8 *stream, int len);
// Produces the next output block into AudioBuf: its size in bytes, or a negative result
// (AVERROR_EOF once the input has ended and everything was played).
int AudioDecodeFrame(TFFBasePlayer &player, TPlaySession &session);
// The sample count a frame should be played with so that the audio clock follows a master
// clock that is not the audio clock.
int SynchronizeAudio(TPlaySession &session, int samples);

} // namespace ziv
