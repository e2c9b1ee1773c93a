// The SDL output device of a session, opened with fallbacks to other channel counts and
// rates, and the channel-layout helpers of the audio path.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "player/AudioOutput.h"
#include "player/SDLLoader.h"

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

// Counts the shifts until v is zero: 1600 gives 10, and both 0 and 1 give 0.
int FloorLog2(unsigned v) {
  int bits = 0;
  while (v >>= 1) ++bits;
  return bits;
}

// Text beyond 255 characters is cut. The format may use at most two int conversions.
std::string Format(const char *fmt, int a, int b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

} // namespace

int64_t LayoutMask(const AVChannelLayout &layout) {
  // The mask shares a union with other data, so it is read only for native order; 0 means "no
  // mask" to the other helpers.
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(layout.u.mask) : 0;
}

// Also 0 for a count that has no standard native layout.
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

// A usable mask wins over channels; otherwise the layout carries just the count, with no speaker
// order. The caller uninitialises the result.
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

// Settles layout and count, retries until SDL accepts a combination, then records the result in
// the session and the player. Returns the device buffer size in bytes, or -1 after reporting an
// error. Both device ids are stored only on success.
int AudioOpen(TFFBasePlayer &player, TPlaySession &s, int64_t wantedLayout, int wantedChannels,
              int wantedRate) {
  std::lock_guard guard(AudioOpenLock);
  // The environment variable overrides the caller's count and layout. Text that is not a number
  // reads as 0 and is refused below.
  if (const char *env = SDL_getenv("SDL_AUDIO_CHANNELS")) {
    wantedChannels = std::atoi(env);
    wantedLayout = DefaultLayoutMask(wantedChannels);
  }
  // A mask that disagrees with the count is replaced: a stereo mask with 6 channels becomes the
  // default 6-channel layout.
  if (!wantedLayout || LayoutChannels(wantedLayout) != wantedChannels)
    wantedLayout = DefaultLayoutMask(wantedChannels) & ~StereoDownmixBits;
  // Taken back from the mask, so a count without a default layout turns into 0 and fails the next
  // test.
  wantedChannels = LayoutChannels(wantedLayout);
  if (wantedRate <= 0 || uint8_t(wantedChannels) == 0) {
    player.ReportError(InvalidSampleRateText, false);
    return -1;
  }
  // Stops at the highest fallback below the wanted rate: 48000 leads to 44100, while 44100 leads
  // straight to the 0 that ends the search.
  int nextRate = int(std::size(FallbackRates)) - 1;
  while (nextRate > 0 && FallbackRates[nextRate] >= wantedRate) --nextRate;

  SDL_AudioSpec wanted{}, obtained{};
  wanted.channels = Uint8(wantedChannels);
  wanted.freq = wantedRate;
  wanted.format = AUDIO_S16SYS;
  wanted.silence = 0;
  // The power of two above the samples per callback: 48000 / 30 = 1600, so 2 << 10 = 2048, about
  // 23 calls a second. At 8000 the result is 512.
  wanted.samples = Uint16(std::max(MinBufferSamples,
                                   2 << FloorLog2(unsigned(wantedRate / MaxCallbacksPerSecond))));
  wanted.callback = AudioCallback;
  // The callback gets the session by address, so the session must outlive the open device.
  wanted.userdata = &s;
  // The local copy keeps the name pointer valid through all retries; a null pointer asks SDL for
  // its default device.
  std::string deviceName = player.WantedAudioDevice;
  const char *device = deviceName.empty() ? nullptr : deviceName.c_str();
  SDL_AudioDeviceID id;
  while ((id = SDL_OpenAudioDevice(device, 0, &wanted, &obtained, AllowedChanges)) == 0) {
    GetLogger()->LogFmt(&player, llWarning, AudioOpenRetryText, wanted.channels, wanted.freq,
                        SDL_GetError());
    // Each refusal steps through the table: 6, 4, 2, 1, then 0. At 0 the next lower rate is tried,
    // starting again from the full channel count.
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
    // Keeps the layout in step with the count of the next attempt.
    wantedLayout = DefaultLayoutMask(wanted.channels);
  }
  if (obtained.format != AUDIO_S16SYS) {
    SDL_CloseAudioDevice(id);
    player.ReportError(Format(AudioFormatUnsupportedText, obtained.format), false);
    return -1;
  }
  // SDL may grant another count than the last one asked for, so the layout must be derived again;
  // without one the device is closed.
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
  // With S16 stereo a frame is 4 bytes, and 48000 Hz gives 192000 bytes per second.
  tgt.FrameSize = av_samples_get_buffer_size(nullptr, tgt.Channels, 1, AV_SAMPLE_FMT_S16, 1);
  tgt.BytesPerSec = av_samples_get_buffer_size(nullptr, tgt.Channels, tgt.Freq, AV_SAMPLE_FMT_S16, 1);
  if (tgt.FrameSize <= 0 || tgt.BytesPerSec <= 0) {
    SDL_CloseAudioDevice(id);
    player.ReportError(SamplesBufferSizeFailedText, false);
    return -1;
  }
  // Compares with the count first wanted, so a drop made by the retries is logged too.
  if (obtained.channels != wantedChannels)
    GetLogger()->LogFmt(&player, llInfo, ChannelsChangedText, wantedChannels, obtained.channels);
  if (obtained.freq != wantedRate)
    GetLogger()->LogFmt(&player, llInfo, SampleRateChangedText, wantedRate, obtained.freq);
  s.AudioDeviceId = id;
  player.AudioDeviceId = id;
  // An unnamed device gets a name only if SDL lists exactly one; otherwise AudioDeviceName stays
  // empty and just the log says "system default".
  std::string name = deviceName;
  if (name.empty())
    if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->AudioDevices.size() == 1)
      name = loader->AudioDevices.front();
  player.AudioDeviceName = name;
  GetLogger()->LogFmt(&player, llInfo, CurrentAudioDeviceText, int(id),
                      name.empty() ? "system default" : name.c_str());
  return int(obtained.size);
}

} // namespace ziv
