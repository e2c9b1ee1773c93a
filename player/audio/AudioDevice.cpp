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
#include "player/window/SDLLoader.h"

namespace ziv {

namespace {

// Two players never open devices at the same time.
std::mutex AudioOpenLock;

// What to try after a refused channel count, indexed by that count (7 stands for more).
constexpr int FallbackChannels[8] = {0, 0, 1, 6, 2, 6, 4, 6};
// Rates to try once the channel counts are used up, highest first from below the wanted one.
constexpr int FallbackRates[] = {0, 44100, 48000, 96000, 192000};
// The device buffer holds at least this many sample frames and is asked for at most this
// many times a second.
constexpr int MinBufferSamples = 512;
constexpr int MaxCallbacksPerSecond = 30;
// The stereo-downmix channels never belong to an output layout.
constexpr int64_t StereoDownmixBits = AV_CH_STEREO_LEFT | AV_CH_STEREO_RIGHT;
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
  if (const char *env = SDL_getenv("SDL_AUDIO_CHANNELS")) {
    wantedChannels = std::atoi(env);
    wantedLayout = DefaultLayoutMask(wantedChannels);
  }
  if (!wantedLayout || LayoutChannels(wantedLayout) != wantedChannels)
    wantedLayout = DefaultLayoutMask(wantedChannels) & ~StereoDownmixBits;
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
  std::string deviceName = player.WantedAudioDevice;
  const char *device = deviceName.empty() ? nullptr : deviceName.c_str();
  SDL_AudioDeviceID id;
  while ((id = SDL_OpenAudioDevice(device, 0, &wanted, &obtained, AllowedChanges)) == 0) {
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
    wantedLayout = DefaultLayoutMask(wanted.channels);
  }
  if (obtained.format != AUDIO_S16SYS) {
    SDL_CloseAudioDevice(id);
    player.ReportError(Format(AudioFormatUnsupportedText, obtained.format), false);
    return -1;
  }
  if (obtained.channels != wanted.channels) {
    wantedLayout = DefaultLayoutMask(obtained.channels);
    if (!wantedLayout) {
      SDL_CloseAudioDevice(id);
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
    SDL_CloseAudioDevice(id);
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
    id = SDL_OpenAudioDevice(t->Device.empty() ? nullptr : t->Device.c_str(), 0, &t->Wanted,
                             &obtained, 0);
    error = id ? "" : SDL_GetError();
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
  if (!taken && id) SDL_CloseAudioDevice(id);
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
  SDL_CloseAudioDevice(id);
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
  SDL_PauseAudioDevice(id, 0);
  GetLogger()->LogFmt(&player, llInfo, AudioOutputReopenedText, int(id),
                      DeviceText(s.AudioDeviceWanted).c_str());
}

} // namespace

TAudioReopenHandle::~TAudioReopenHandle() {
  if (!Try) return;
  SDL_AudioDeviceID unused = 0;
  {
    std::lock_guard guard(Try->Lock);
    Try->Abandoned = true;
    std::swap(unused, Try->Id);
  }
  // Opened but never started: its callback never ran.
  if (unused) SDL_CloseAudioDevice(unused);
}

void WatchAudioOutput(TFFBasePlayer &player, TPlaySession &s) {
  if (s.AudioStream < 0) return;
  if (!s.AudioOutputLost) {
    if (!s.AudioDeviceId || !SDL_GetAudioDeviceStatus ||
        SDL_GetAudioDeviceStatus(s.AudioDeviceId) != SDL_AUDIO_STOPPED)
      return;
    LoseAudioOutput(player, s);
  }
  PassOverAudioFrames(s);
  if (s.AudioReopen.Try)
    FinishReopenTry(player, s);
  else if (ClockNow() >= s.AudioReopenTime && !StartReopenTry(s))
    s.AudioReopenTime = ClockNow() + s.AudioReopenDelay;
}

} // namespace ziv
