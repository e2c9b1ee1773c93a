// The SDL output device of a session, opened with fallbacks to other channel counts and
// rates, watched while it plays and opened again when it went away; and the channel-layout
// helpers of the audio path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "player/audio/AudioOutput.h"
#include "player/audio/PulseOutput.h"
#include "player/audio/PulseSinkInfo.h"
#include "player/window/SDLLoader.h"

namespace ziv {

namespace {

// Two players never open devices at the same time.
std::mutex AudioOpenLock;

// What to try after a refused channel count, indexed by that count (7 stands for more).
constexpr int FallbackChannels[8] = {0, 0, 1, 6, 2, 6, 4, 6};
// The SDL audio driver whose channel names differ from SDL's own order.
constexpr const char *PulseAudioDriver = "pulseaudio";
// SDL opens no more channels than these.
constexpr int MaxDeviceChannels = 8;
// Rates to try once the channel counts are used up, highest first from below the wanted one.
constexpr int FallbackRates[] = {0, 44100, 48000, 96000, 192000};
// The device buffer holds at least this many sample frames and is asked for at most this
// many times a second.
constexpr int MinBufferSamples = 512;
constexpr int MaxCallbacksPerSecond = 30;
// Frequency and channel count may differ from what was asked.
constexpr int AllowedChanges = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;

int FloorLog2(unsigned v) {
  int bits = 0;
  while (v >>= 1) ++bits;
  return bits;
}

std::string Format(const char *fmt, int a, int b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

// What SDL carries in each channel of an output of 1 to 8 channels: its own order. (Its
// PulseAudio driver names them otherwise for some counts; see OwnPulseOutput.)
int64_t OutputLayoutMask(int channels) {
  static constexpr uint64_t Sdl[] = {
      0,
      AV_CH_LAYOUT_MONO,
      AV_CH_LAYOUT_STEREO,
      AV_CH_LAYOUT_2POINT1,
      AV_CH_LAYOUT_QUAD,
      AV_CH_LAYOUT_2POINT1 | AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT,
      AV_CH_LAYOUT_5POINT1_BACK,
      AV_CH_LAYOUT_6POINT1,
      AV_CH_LAYOUT_7POINT1,
  };
  if (channels <= 0 || channels >= int(std::size(Sdl))) return 0;
  return int64_t(Sdl[channels]);
}

// SDL's PulseAudio driver names the channels by the order of Windows' speaker bits: 3 are
// FL FR FC, 4 are FL FR FC LFE (no quad), 8 have front-left and front-right of centre where
// 7.1 has its sides, and 5 and 7 it cannot open at all; the server then mixes what it takes
// for other places into the sink's. Such an output of the default sink is a stream of the
// player's own, whose channels are named by their layout. Mono, stereo and 5.1 it names
// rightly.
bool OwnPulseOutput(const std::string &device, int channels) {
  if (channels <= 2 || channels == 6 || channels > 8 || !device.empty()) return false;
  const char *driver = SDL_GetCurrentAudioDriver();
  return driver && std::string(driver) == PulseAudioDriver;
}

SDL_AudioDeviceID OpenOwnPulseOutput(TFFBasePlayer *player, const SDL_AudioSpec &wanted, int64_t layout,
                                     std::string &error) {
  TPulseOutputSpec spec;
  spec.Rate = wanted.freq;
  spec.Channels = wanted.channels;
  spec.Layout = layout;
  spec.BufferBytes = int(wanted.samples) * wanted.channels * 2;
  spec.Callback = wanted.callback;
  spec.UserData = wanted.userdata;
  SDL_AudioDeviceID id = OpenPulseOutput(spec, error);
  if (!id && player) GetLogger()->LogFmt(player, llWarning, OwnPulseOutputFailedText, error.c_str());
  return id;
}

// The channels of the output itself as the sound server reports them (a PulseAudio sink's
// count), 0 when the driver or SDL says nothing. The default device is the sound server's
// default sink (asked of PulseAudio itself under SDL's pulseaudio driver, PulseSinkInfo.h);
// a named one is looked up among the outputs.
int DeviceChannels(const std::string &device) {
  SDL_AudioSpec spec{};
  if (device.empty()) {
    if (const char *driver = SDL_GetCurrentAudioDriver(); driver && std::string(driver) == PulseAudioDriver)
      return PulseDefaultSinkChannels();
    char *name = nullptr;
    if (!SDL_GetDefaultAudioInfo || SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return 0;
    if (name) SDL_free(name);
    return spec.channels;
  }
  if (!SDL_GetAudioDeviceSpec) return 0;
  int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i)
    if (const char *name = SDL_GetAudioDeviceName(i, 0); name && device == name)
      return SDL_GetAudioDeviceSpec(i, 0, &spec) == 0 ? spec.channels : 0;
  return 0;
}

} // namespace

int64_t LayoutMask(const AVChannelLayout &layout) {
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(layout.u.mask) : 0;
}

int64_t DefaultLayoutMask(int channels) {
  if (channels <= 0) return 0;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  int64_t mask = LayoutMask(layout);
  av_channel_layout_uninit(&layout);
  return mask;
}

int LayoutChannels(int64_t mask) {
  AVChannelLayout layout{};
  if (!mask || av_channel_layout_from_mask(&layout, uint64_t(mask)) < 0) return 0;
  int channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  return channels;
}

AVChannelLayout MakeLayout(int64_t mask, int channels) {
  AVChannelLayout layout{};
  if (mask && av_channel_layout_from_mask(&layout, uint64_t(mask)) >= 0) return layout;
  layout.order = AV_CHANNEL_ORDER_UNSPEC;
  layout.nb_channels = channels;
  return layout;
}

std::string LayoutText(int64_t mask, int channels) {
  AVChannelLayout layout = MakeLayout(mask, channels);
  char text[1024] = "";
  if (av_channel_layout_describe(&layout, text, sizeof text) < 0) text[0] = '\0';
  av_channel_layout_uninit(&layout);
  return text;
}

int AudioOpen(TFFBasePlayer &player, TPlaySession &s, int64_t wantedLayout, int wantedChannels,
              int wantedRate) {
  std::lock_guard guard(AudioOpenLock);
  std::string deviceName = player.WantedAudioDevice;
  if (const char *env = SDL_getenv("SDL_AUDIO_CHANNELS")) {
    wantedChannels = std::atoi(env);
  } else if (int device = DeviceChannels(deviceName); device > 0 && wantedChannels > 1 &&
                                                       device != wantedChannels) {
    // The output is opened with the channels it has, and the decoded ones are mixed up or down
    // here, as FFmpeg mixes them. Left to the sound server, the sound of a part of the input
    // with another layout than the one the output was opened for (a stereo part of a broadcast
    // whose next part is 5.1) is mixed twice, and quieter each time; and fewer channels than
    // the output has are spread over all of them. Mono stays mono: every speaker plays it
    // at its level.
    GetLogger()->LogFmt(&player, llInfo, DeviceChannelsText, device,
                        LayoutText(wantedLayout, wantedChannels).c_str());
    wantedChannels = device;
  }
  // The output's channels are in the places of its own order, whatever layout of as many
  // channels was decoded (6.0 is no 5.1): the decoded sound is converted into that order.
  wantedLayout = OutputLayoutMask(std::min(wantedChannels, MaxDeviceChannels));
  wantedChannels = LayoutChannels(wantedLayout);
  if (wantedRate <= 0 || uint8_t(wantedChannels) == 0) {
    player.ReportError(InvalidSampleRateText, false);
    return -1;
  }
  int nextRate = int(std::size(FallbackRates)) - 1;
  while (nextRate > 0 && FallbackRates[nextRate] >= wantedRate) --nextRate;

  SDL_AudioSpec wanted{}, obtained{};
  wanted.channels = Uint8(wantedChannels);
  wanted.freq = wantedRate;
  wanted.format = AUDIO_S16SYS;
  wanted.silence = 0;
  wanted.samples = Uint16(std::max(MinBufferSamples,
                                   2 << FloorLog2(unsigned(wantedRate / MaxCallbacksPerSecond))));
  wanted.callback = AudioCallback;
  wanted.userdata = &s;
  const char *device = deviceName.empty() ? nullptr : deviceName.c_str();
  SDL_AudioDeviceID id = 0;
  if (std::string error; OwnPulseOutput(deviceName, wanted.channels) &&
                         (id = OpenOwnPulseOutput(&player, wanted, wantedLayout, error)) != 0) {
    obtained = wanted;
    obtained.size = Uint32(int(wanted.samples) * wanted.channels * 2);
    GetLogger()->LogFmt(&player, llInfo, OwnPulseOutputText, LayoutText(wantedLayout, wanted.channels).c_str());
  }
  while (!id && (id = SDL_OpenAudioDevice(device, 0, &wanted, &obtained, AllowedChanges)) == 0) {
    GetLogger()->LogFmt(&player, llWarning, AudioOpenRetryText, wanted.channels, wanted.freq,
                        SDL_GetError());
    wanted.channels = Uint8(FallbackChannels[std::min<int>(7, wanted.channels)]);
    if (!wanted.channels) {
      wanted.freq = FallbackRates[nextRate];
      if (nextRate > 0) --nextRate;
      wanted.channels = Uint8(wantedChannels);
      if (!wanted.freq) {
        player.ReportError(NoMoreCombinationsText, false);
        return -1;
      }
    }
    wantedLayout = OutputLayoutMask(wanted.channels);
  }
  if (obtained.format != AUDIO_S16SYS) {
    CloseAudioOutput(id);
    player.ReportError(Format(AudioFormatUnsupportedText, obtained.format), false);
    return -1;
  }
  if (obtained.channels != wanted.channels) {
    wantedLayout = OutputLayoutMask(obtained.channels);
    if (!wantedLayout) {
      CloseAudioOutput(id);
      player.ReportError(Format(ChannelCountUnsupportedText, obtained.channels), false);
      return -1;
    }
  }
  TAudioParams &tgt = s.AudioTgt;
  tgt.Fmt = AV_SAMPLE_FMT_S16;
  tgt.Freq = obtained.freq;
  tgt.ChannelLayout = wantedLayout;
  tgt.Channels = obtained.channels;
  tgt.FrameSize = av_samples_get_buffer_size(nullptr, tgt.Channels, 1, AV_SAMPLE_FMT_S16, 1);
  tgt.BytesPerSec = av_samples_get_buffer_size(nullptr, tgt.Channels, tgt.Freq, AV_SAMPLE_FMT_S16, 1);
  if (tgt.FrameSize <= 0 || tgt.BytesPerSec <= 0) {
    CloseAudioOutput(id);
    player.ReportError(SamplesBufferSizeFailedText, false);
    return -1;
  }
  if (obtained.channels != wantedChannels)
    GetLogger()->LogFmt(&player, llInfo, ChannelsChangedText, wantedChannels, obtained.channels);
  if (obtained.freq != wantedRate)
    GetLogger()->LogFmt(&player, llInfo, SampleRateChangedText, wantedRate, obtained.freq);
  s.AudioDeviceId = id;
  s.AudioDeviceWanted = deviceName;
  player.AudioDeviceId = id;
  std::string name = deviceName;
  if (name.empty())
    if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->AudioDevices.size() == 1)
      name = loader->AudioDevices.front();
  player.AudioDeviceName = name;
  GetLogger()->LogFmt(&player, llInfo, CurrentAudioDeviceText, int(id),
                      name.empty() ? "system default" : name.c_str());
  return int(obtained.size);
}

// --- A device that went away ---------------------------------------------------------------

// One try to open the output device again. It runs on a thread of its own: a sound server
// that accepts a connection and then keeps silent holds an open up for as long as the sound
// library's time-outs (half a minute), and neither the picture nor Stop may wait for that.
// The thread touches nothing but this record, so the session may go while it runs. The
// device opens paused, so its callback (whose user data is the session) never runs before
// the play thread takes the device over; one that nobody takes over any more is closed
// unused.
struct TAudioReopenTry {
  std::string Device; // empty: the default device
  SDL_AudioSpec Wanted{};
  int64_t OwnLayout = 0; // not 0: a stream of the player's own with this layout
  std::mutex Lock; // guards what follows
  bool Done = false;
  bool Abandoned = false;
  SDL_AudioDeviceID Id = 0;
  std::string Error;
};

namespace {

// The first pause before a device that went away is opened again, and the longest one that
// repeated failures grow it to.
constexpr double FirstReopenDelay = 0.25;
constexpr double MaxReopenDelay = 2.0;

std::string DeviceText(const std::string &name) { return name.empty() ? "system default" : name; }

void RunReopenTry(const std::shared_ptr<TAudioReopenTry> &t) {
  SDL_AudioDeviceID id = 0;
  std::string error = "SDL is not started";
  TSDLLoader *loader = TSDLLoader::Existing();
  // SDL stays started while the try runs inside it, even when every player leaves meanwhile.
  bool joined = loader && loader->Join(t.get());
  if (joined) {
    std::lock_guard guard(AudioOpenLock);
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts to whatever the device takes, and the session's
    // format, buffer size and clocks stay as they were.
    if (t->OwnLayout) {
      id = OpenOwnPulseOutput(nullptr, t->Wanted, t->OwnLayout, error);
    } else {
      id = SDL_OpenAudioDevice(t->Device.empty() ? nullptr : t->Device.c_str(), 0, &t->Wanted,
                               &obtained, 0);
      error = id ? "" : SDL_GetError();
    }
  }
  bool taken;
  {
    std::lock_guard guard(t->Lock);
    t->Done = true;
    taken = !t->Abandoned;
    if (taken) {
      t->Id = id;
      t->Error = error;
    }
  }
  if (!taken && id) CloseAudioOutput(id);
  if (SDL_TLSCleanup) SDL_TLSCleanup();
  if (joined) loader->Leave(t.get());
}

// Starts a try; false when no thread could be made (the next step tries again).
bool StartReopenTry(TPlaySession &s) {
  auto t = std::make_shared<TAudioReopenTry>();
  t->Device = s.AudioDeviceWanted;
  const TAudioParams &tgt = s.AudioTgt;
  t->Wanted.freq = tgt.Freq;
  t->Wanted.channels = Uint8(tgt.Channels);
  t->Wanted.format = AUDIO_S16SYS;
  t->Wanted.samples = Uint16(s.DeviceBufferSize / std::max(tgt.FrameSize, 1));
  t->Wanted.callback = AudioCallback;
  t->Wanted.userdata = &s;
  if (OwnPulseOutput(t->Device, tgt.Channels)) t->OwnLayout = tgt.ChannelLayout;
  try {
    // Detached by design: see TAudioReopenTry.
    std::thread([t] { RunReopenTry(t); }).detach();
  } catch (const std::system_error &) {
    return false;
  }
  s.AudioReopen.Try = std::move(t);
  return true;
}

void LoseAudioOutput(TFFBasePlayer &player, TPlaySession &s) {
  SDL_AudioDeviceID id = s.AudioDeviceId;
  // After this the callback runs no more: the play thread is the audio frames' reader.
  CloseAudioOutput(id);
  s.AudioDeviceId = 0;
  SDL_AudioDeviceID expected = id;
  player.AudioDeviceId.compare_exchange_strong(expected, 0);
  // The external clock goes on from what was heard last, so that the picture neither
  // stops nor jumps.
  if (GetMasterSyncType(s) == syncAudio) {
    double heard = GetClock(s.AudioSyncClock);
    if (!std::isnan(heard)) SetClock(s.ExternalSyncClock, heard, s.ExternalSyncClock.Serial);
  }
  s.AudioOutputLost = 1;
  s.AudioReopenDelay = FirstReopenDelay;
  s.AudioReopenTime = ClockNow() + s.AudioReopenDelay;
  GetLogger()->LogFmt(&player, llWarning, AudioOutputLostText, int(id),
                      DeviceText(s.AudioDeviceWanted).c_str());
}

// The play thread's side of a finished try: the device is taken over, or the next try is
// put off by twice the last pause.
void FinishReopenTry(TFFBasePlayer &player, TPlaySession &s) {
  std::shared_ptr<TAudioReopenTry> t = s.AudioReopen.Try;
  SDL_AudioDeviceID id;
  std::string error;
  {
    std::lock_guard guard(t->Lock);
    if (!t->Done) return;
    id = t->Id;
    error = t->Error;
  }
  s.AudioReopen.Try.reset();
  if (!id) {
    s.AudioReopenDelay = std::min(s.AudioReopenDelay * 2, MaxReopenDelay);
    s.AudioReopenTime = ClockNow() + s.AudioReopenDelay;
    GetLogger()->LogFmt(&player, llVerbose, AudioReopenFailedText, error.c_str(), s.AudioReopenDelay);
    return;
  }
  // The callback starts on an empty block, with the frames that are due by the time its
  // first block is heard; the drift measurement starts again.
  PassOverAudioFrames(s);
  s.AudioBuf = nullptr;
  s.AudioBufSize = 0;
  s.AudioBufIndex = 0;
  s.AudioWriteBufSize = 0;
  s.DriftCount = 0;
  s.DriftSum = 0;
  s.OutputLead.Reset();
  s.AudioWaiting.Reset();
  s.AudioRefill = 1;
  s.AudioDeviceId = id;
  player.AudioDeviceId = id;
  s.AudioOutputLost = 0;
  PauseAudioOutput(id, false);
  GetLogger()->LogFmt(&player, llInfo, AudioOutputReopenedText, int(id),
                      DeviceText(s.AudioDeviceWanted).c_str());
}

} // namespace

void PauseAudioOutput(SDL_AudioDeviceID id, bool pause) {
  if (IsPulseOutput(id))
    PausePulseOutput(id, pause);
  else
    SDL_PauseAudioDevice(id, pause ? 1 : 0);
}

void CloseAudioOutput(SDL_AudioDeviceID id) {
  if (IsPulseOutput(id))
    ClosePulseOutput(id);
  else
    SDL_CloseAudioDevice(id);
}

bool AudioOutputStopped(SDL_AudioDeviceID id) {
  if (IsPulseOutput(id)) return PulseOutputStopped(id);
  return SDL_GetAudioDeviceStatus && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

TAudioReopenHandle::~TAudioReopenHandle() {
  if (!Try) return;
  SDL_AudioDeviceID unused = 0;
  {
    std::lock_guard guard(Try->Lock);
    Try->Abandoned = true;
    std::swap(unused, Try->Id);
  }
  // Opened but never started: its callback never ran.
  if (unused) CloseAudioOutput(unused);
}

void WatchAudioOutput(TFFBasePlayer &player, TPlaySession &s) {
  if (s.AudioStream < 0) return;
  if (!s.AudioOutputLost) {
    if (!s.AudioDeviceId || !AudioOutputStopped(s.AudioDeviceId)) return;
    LoseAudioOutput(player, s);
  }
  PassOverAudioFrames(s);
  if (s.AudioReopen.Try)
    FinishReopenTry(player, s);
  else if (ClockNow() >= s.AudioReopenTime && !StartReopenTry(s))
    s.AudioReopenTime = ClockNow() + s.AudioReopenDelay;
}

} // namespace ziv
