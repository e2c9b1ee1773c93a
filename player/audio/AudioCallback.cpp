// The device callback and what feeds it: one output block at a time from the audio frame
// queue, converted to the device format, corrected in length against the master clock or
// time-stretched by SoundTouch, with volume, mute, the audio hook and the visualisation ring.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/audio/AudioOutput.h"
#include "player/audio/AudioShift.h"
#include "player/video/Visualisation.h"

namespace ziv {

namespace {

// A failed block plays this much silence, rounded down to whole sample frames.
constexpr int SilenceBlockBytes = 512;
// Extra sample frames of room in the resampler's output.
constexpr int ResamplerHeadroom = 256;
// The sample-count correction measures this many times before it acts, and changes a
// frame's length by at most this share: half a percent (9 cents) moves no pitch that is heard,
// is fifty times the drift between two sound cards' clocks, and takes up 5 ms a second. (A
// tenth, as before, sang a 440 Hz tone at 484.)
constexpr int DriftMeasurements = 20;
constexpr double CorrectionShare = 0.005;
constexpr double NoSyncThresholdSeconds = 10.0;

// What a live input's sound keeps queued against its uneven delivery: one device buffer, and
// one more each time the device ran dry all the same, up to a few. A sound server hands a
// capture over in blocks of its own pace, which meet the device's callbacks just in time or up
// to a block late; with nothing queued the callback waits in vain and plays silence.
constexpr int MostReserveBuffers = 4;
double LiveReserve(const TPlaySession &s) {
  return s.DriftThreshold * std::min(1 + s.AudioDryRuns, MostReserveBuffers);
}

// Until the callbacks have shown it: the server holds one more device buffer.
double AssumedLead(const TPlaySession &s) {
  return double(s.DeviceBufferSize) / std::max(s.AudioTgt.BytesPerSec, 1);
}

bool ExternalSpeedChanged(TPlaySession &s) {
  return GetMasterSyncType(s) == syncExternal && s.ExternalSyncClock.Speed != 1.0;
}

const char *SampleFormatName(int format) {
  const char *name = av_get_sample_fmt_name(AVSampleFormat(format));
  return name ? name : "none";
}

// Calls OnAudioHook with the block; a handler's exception stays here.
void CallAudioHook(TFFBasePlayer &player, TPlaySession &s, int size) {
  if (!player.AudioHook || !player.Session) return;
  TAudioHookEvent handler = player.OnAudioHook.Get();
  if (!handler) return;
  double clock = s.AudioClock;
  int64_t pts = std::isnan(clock) ? AV_NOPTS_VALUE : int64_t(std::rint(clock * 1000000.0)) - s.StartTime;
  TFFBasePlayer::TWorkerMark mark(&player); // a hook that stops may not wait for this thread
  try {
    handler(&player, pts, s.AudioBuf, size, s.AudioTgt.Freq, s.AudioTgt.Channels);
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(&player, llError, "Error occurs OnAudioHook: %s", e.what());
  } catch (...) {
    GetLogger()->Log(&player, llError, "Error occurs OnAudioHook: unknown exception");
  }
}

// Steps 5 and 6 of a block: a resampler for frames that differ from the device format (or
// that must change length), and the conversion through it.
int Resample(TFFBasePlayer &player, TPlaySession &s, AVFrame *frame, int64_t layout, int wanted,
             int &size) {
  int channels = frame->ch_layout.nb_channels;
  TAudioParams &tgt = s.AudioTgt;
  if (frame->format != s.AudioSrc.Fmt || layout != s.AudioSrc.ChannelLayout ||
      frame->sample_rate != s.AudioSrc.Freq || (wanted != frame->nb_samples && !s.AudioResampler)) {
    s.AudioResampler.reset();
    AVChannelLayout out = MakeLayout(tgt.ChannelLayout, tgt.Channels);
    AVChannelLayout in = MakeLayout(layout, channels);
    SwrContext *swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &out, AVSampleFormat(tgt.Fmt), tgt.Freq, &in,
                                  AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    s.AudioResampler.reset(swr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    if (ret < 0 || !swr || swr_init(swr) < 0) {
      player.ReportError(StrPrintf(ResamplerCreateFailedText, frame->sample_rate,
                                   SampleFormatName(frame->format), channels, tgt.Freq,
                                   SampleFormatName(tgt.Fmt), tgt.Channels),
                         false);
      s.AudioResampler.reset();
      return -1;
    }
    s.AudioSrc.ChannelLayout = layout;
    s.AudioSrc.Channels = channels;
    s.AudioSrc.Freq = frame->sample_rate;
    s.AudioSrc.Fmt = frame->format;
  }
  if (!s.AudioResampler) {
    s.AudioBuf = frame->data[0];
    return 0;
  }
  SwrContext *swr = s.AudioResampler.get();
  int outCount = int(int64_t(wanted) * tgt.Freq / frame->sample_rate + ResamplerHeadroom);
  int outSize = av_samples_get_buffer_size(nullptr, tgt.Channels, outCount, AVSampleFormat(tgt.Fmt), 0);
  if (outSize < 0) {
    GetLogger()->Log(&player, llError, "av_samples_get_buffer_size() failed");
    return -1;
  }
  if (wanted != frame->nb_samples) {
    // In 32-bit arithmetic, as the resampler takes it.
    int delta = int((wanted - frame->nb_samples) * tgt.Freq / frame->sample_rate);
    int distance = int(wanted * tgt.Freq / frame->sample_rate);
    if (swr_set_compensation(swr, delta, distance) < 0) {
      player.ReportError("swr_set_compensation() failed", false);
      return -1;
    }
  }
  uint8_t *buffer = s.AudioBuf1.release();
  av_fast_malloc(&buffer, &s.AudioBuf1Size, size_t(outSize));
  s.AudioBuf1.reset(buffer);
  if (!buffer) {
    player.ReportError("av_fast_malloc() failed", false);
    return AVERROR(ENOMEM);
  }
  uint8_t *out[] = {buffer};
  int converted = swr_convert(swr, out, outCount, const_cast<const uint8_t **>(frame->extended_data),
                              frame->nb_samples);
  if (converted < 0) {
    player.ReportError("swr_convert() failed", false);
    return -1;
  }
  if (converted == outCount) {
    GetLogger()->Log(&player, llWarning, "audio buffer is probably too small");
    if (swr_init(swr) < 0) s.AudioResampler.reset();
  }
  s.AudioBuf = buffer;
  size = converted * tgt.Channels * av_get_bytes_per_sample(AVSampleFormat(tgt.Fmt));
  return 0;
}

// Step 8 of a block: tempo (external clock at another speed) and pitch through SoundTouch.
int ChangeTempo(TFFBasePlayer &player, TPlaySession &s, int &size) {
  TAudioParams &tgt = s.AudioTgt;
  if (tgt.Fmt != AV_SAMPLE_FMT_S16) {
    player.ReportError(TempoFormatInvalidText, false);
    return -1;
  }
  bool external = GetMasterSyncType(s) == syncExternal;
  // Within bounds whatever set the clock: size / speed must stay a buffer size.
  double speed = UsableSpeed(s.ExternalSyncClock.Speed);
  int outBytes = size;
  if (external && speed != 1.0) {
    int frameBytes = tgt.Channels * 2;
    outBytes = frameBytes * (int(std::trunc(size / speed)) / frameBytes);
  }
  uint8_t *buffer = s.AudioBuf2.release();
  av_fast_malloc(&buffer, &s.AudioBuf2Size, size_t(std::max(outBytes, 1)));
  s.AudioBuf2.reset(buffer);
  if (!buffer) {
    player.ReportError("av_fast_malloc() failed", false);
    return AVERROR(ENOMEM);
  }
  float pitch = s.PitchWanted;
  if (!s.TempoProcessor) {
    s.TempoProcessor = TTempoProcessor::Create();
    if (!s.TempoProcessor) {
      player.ReportError("soundtouch_createInstance() failed", false);
      return AVERROR(ENOMEM);
    }
    s.TempoChannels = tgt.Channels;
    s.TempoProcessor->SetChannels(s.TempoChannels);
    s.TempoSampleRate = tgt.Freq;
    s.TempoProcessor->SetSampleRate(s.TempoSampleRate);
    s.TempoSpeed = external ? speed : 1.0;
    if (external) s.TempoProcessor->SetTempo(s.TempoSpeed);
    s.PitchApplied = pitch;
    s.TempoProcessor->SetPitch(pitch);
  } else {
    if (s.TempoChannels != tgt.Channels) s.TempoProcessor->SetChannels(s.TempoChannels = tgt.Channels);
    if (s.TempoSampleRate != tgt.Freq) s.TempoProcessor->SetSampleRate(s.TempoSampleRate = tgt.Freq);
    if (external && s.TempoSpeed != speed)
      s.TempoProcessor->SetTempo(s.TempoSpeed = speed);
    else if (!external && s.TempoSpeed != 1.0)
      s.TempoProcessor->SetTempo(s.TempoSpeed = 1.0);
    if (s.PitchApplied != pitch) s.TempoProcessor->SetPitch(s.PitchApplied = pitch);
  }
  int frameBytes = s.TempoChannels * 2;
  int got = s.TempoProcessor->Process(reinterpret_cast<const int16_t *>(s.AudioBuf), size / frameBytes,
                                      reinterpret_cast<int16_t *>(buffer), outBytes / frameBytes);
  if (got <= 0) return -1; // SoundTouch still fills its window: the callback plays silence
  s.AudioBuf = buffer;
  size = got * frameBytes;
  return 0;
}

} // namespace

int SynchronizeAudio(TPlaySession &s, int samples) {
  if (GetMasterSyncType(s) == syncAudio) return samples;
  double diff = GetClock(s.AudioSyncClock) - GetMasterClock(s);
  if (std::isnan(diff) || std::fabs(diff) >= NoSyncThresholdSeconds) {
    // Too far apart to be a drift: start measuring again.
    s.DriftCount = 0;
    s.DriftSum = 0;
    return samples;
  }
  // Behind the master, the sound can catch up only by what waits in the player, less a
  // device buffer kept against an input that delivers unevenly. Sound whose input stamped it
  // earlier than the master wants (a sound server that reports its capture latency so) but
  // that is played as soon as it comes has nothing to give up: shortening it would run the
  // device dry, a gap at each block that finds nothing queued.
  if (diff < 0) diff = std::max(diff, -std::max(0.0, s.AudioWaiting.Seconds() - LiveReserve(s)));
  s.DriftSum = diff + s.DriftAverageFactor * s.DriftSum;
  if (s.DriftCount < DriftMeasurements) {
    s.DriftCount += 1;
    return samples;
  }
  double average = s.DriftSum * (1.0 - s.DriftAverageFactor);
  if (std::fabs(average) < s.DriftThreshold) return samples;
  int wanted = samples + int(diff * s.AudioSrc.Freq);
  // At least one sample, so that frames too short for the share can still follow a drift.
  int most = std::max(1, int(std::lround(samples * CorrectionShare)));
  wanted = std::clamp(wanted, samples - most, samples + most);
  av_log(nullptr, AV_LOG_TRACE, "diff=%f adiff=%f sample_diff=%d apts=%0.3f %f\n", diff, average,
         wanted - samples, s.AudioClock.load(), s.DriftThreshold);
  return wanted;
}

namespace {
// Sound of a capture input this far behind the master clock is not worth hearing late.
constexpr double LiveAudioLateLimit = 0.25;

bool LiveSound(TPlaySession &s) { return TimedByArrival(s) && GetMasterSyncType(s) != syncAudio; }

// Seconds of sound queued and not played yet, beyond `besides` frames of it.
double QueuedSeconds(TPlaySession &s, int besides = 0) {
  int waiting = FrameQueueRemaining(s.AudioFrames);
  return waiting > besides ? (waiting - besides) * FrameQueuePeek(s.AudioFrames)->Duration : 0.0;
}

// A live frame that came too late, with more than the reserve queued behind it: skipping it
// catches up with the input at once instead of through the slow sample-count correction.
bool TooLateForLive(TPlaySession &s, const TFrameSlot &slot) {
  if (!LiveSound(s) || std::isnan(slot.Pts) || QueuedSeconds(s) <= LiveReserve(s)) return false;
  double master = GetMasterClock(s);
  return !std::isnan(master) && slot.Pts + slot.Duration + s.AudioShiftApplied < master - LiveAudioLateLimit;
}
} // namespace

int AudioDecodeFrame(TFFBasePlayer &player, TPlaySession &s) {
  if ((s.Paused && s.SeekWhilePaused != 1) || s.AudioPackets.AbortRequest) return -1;
  if (s.SeekWhilePaused == 1 && s.VideoStream < 0) s.SeekWhilePaused = 2;

  // A live input's sound starts, and starts again after it ran dry, once its reserve is
  // queued behind the frame it plays next: one silence of that length instead of one at every
  // block that comes late. An input that has ended plays out what it left.
  if (s.AudioRefill && LiveSound(s) && !s.AudioPackets.Drained) {
    if (QueuedSeconds(s, 1) < LiveReserve(s)) return -1;
    s.AudioRefill = 0;
  }

  TFrameSlot *slot;
  TShiftStep shift;
  do {
    // Wait a little for the decoder, but never longer than half a device buffer: the
    // device plays silence meanwhile. An input that has ended has nothing more to wait for.
    int64_t patience = 1000000LL * s.DeviceBufferSize / std::max(s.AudioTgt.BytesPerSec, 1) / 2;
    while (FrameQueueRemaining(s.AudioFrames) == 0 && !s.AudioPackets.Drained) {
      if (av_gettime_relative() - player.AudioCallbackTime > patience) {
        if (!s.AudioRefill && LiveSound(s)) s.AudioDryRuns += 1;
        s.AudioRefill = 1;
        return -1;
      }
      if (s.AudioPackets.AbortRequest) return -1;
      av_usleep(1000);
    }
    slot = FrameQueuePeekReadable(s.AudioFrames);
    if (!slot) return s.AudioPackets.AbortRequest ? -1 : AVERROR_EOF;
    shift = slot->Serial == s.AudioPackets.Serial ? FollowAudioShift(player, s, *slot) : ssPlay;
    // Silence until the frame's time has come with the audio delay; the frame waits.
    if (shift == ssWait) return -1;
    FrameQueueNext(s.AudioFrames);
  } while (slot->Serial != s.AudioPackets.Serial || TooLateForLive(s, *slot) || shift == ssDrop);

  AVFrame *frame = slot->Frame.get();
  s.AudioWaiting.Add(FrameQueueRemaining(s.AudioFrames) * slot->Duration,
                     player.AudioCallbackTime / 1000000.0);
  int channels = frame->ch_layout.nb_channels;
  int size = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples,
                                        AVSampleFormat(frame->format), 1);
  int64_t layout = LayoutMask(frame->ch_layout);
  if (!layout) layout = DefaultLayoutMask(channels);

  bool tempoUsable = TTempoProcessor::Usable(player.UseTempoProcessor, s.AudioTgt.Channels);
  int wanted;
  if (ExternalSpeedChanged(s))
    wanted = tempoUsable ? frame->nb_samples
                         : int(std::rint(frame->nb_samples / UsableSpeed(s.ExternalSyncClock.Speed)));
  else
    wanted = SynchronizeAudio(s, frame->nb_samples);

  int ret = Resample(player, s, frame, layout, wanted, size);
  if (ret < 0) return ret;
  if ((ExternalSpeedChanged(s) || s.PitchWanted != 1.0f) && tempoUsable) {
    ret = ChangeTempo(player, s, size);
    if (ret < 0) return ret;
  }
  s.AudioClock = std::isnan(slot->Pts) ? NAN : slot->Pts + double(frame->nb_samples) / frame->sample_rate;
  s.AudioClockSerial = slot->Serial.load();
  s.AudioClockValid = 1;
  return size;
}

void AudioCallback(void *opaque, Uint8 *stream, int len) {
  TPlaySession &s = *static_cast<TPlaySession *>(opaque);
  TFFBasePlayer &player = *s.Owner;
  int64_t callbackTime = av_gettime_relative();
  player.AudioCallbackTime = callbackTime;
  s.OutputLead.Callback(callbackTime, len, s.AudioTgt.BytesPerSec);
  const int block = len;
  int last = 0;
  while (len > 0) {
    if (s.AudioBufIndex >= int(s.AudioBufSize)) {
      s.AudioChunkFilled = block - len;
      int size = AudioDecodeFrame(player, s);
      last = size;
      if (s.AudioPackets.AbortRequest) {
        // The session is closing: the rest of this chunk is silence.
        std::memset(stream, 0, size_t(len));
        return;
      }
      if (size < 0) {
        s.AudioBuf = nullptr;
        int frameSize = std::max(s.AudioTgt.FrameSize, 1);
        s.AudioBufSize = unsigned(SilenceBlockBytes / frameSize * frameSize);
      } else {
        CallAudioHook(player, s, size);
        if (s.ShowMode != 1)
          UpdateSampleDisplay(s, reinterpret_cast<const int16_t *>(s.AudioBuf), size);
        s.AudioBufSize = unsigned(size);
      }
      s.AudioBufIndex = 0;
    }
    int n = std::min(int(s.AudioBufSize) - s.AudioBufIndex, len);
    int volume = std::clamp(player.AudioVolume.load(), 0, MaxAudioVolume);
    bool mute = player.Mute;
    if (!mute && s.AudioBuf && volume == MaxAudioVolume) {
      std::memcpy(stream, s.AudioBuf + s.AudioBufIndex, size_t(n));
    } else {
      std::memset(stream, 0, size_t(n));
      if (!mute && s.AudioBuf)
        SDL_MixAudioFormat(stream, s.AudioBuf + s.AudioBufIndex, AUDIO_S16SYS, Uint32(n), volume);
    }
    len -= n;
    stream += n;
    s.AudioBufIndex += n;
  }
  // Only a picture of the sound is drawn from it on the play thread: no order is needed.
  int left = int(s.AudioBufSize) - s.AudioBufIndex;
  s.AudioWriteBufSize.store(left, std::memory_order_relaxed);
  double clock = s.AudioClock;
  if (!std::isnan(clock) && last != AVERROR_EOF) {
    // Not heard yet: what the server held when the callback came, the block just handed
    // over and the rest of the frame.
    double buffered =
        s.OutputLead.Seconds(AssumedLead(s)) + double(block + left) / s.AudioTgt.BytesPerSec;
    // Shifted by the audio delay: the clock tells the time of the picture that goes with
    // what is heard.
    SetClockAt(s.AudioSyncClock, clock - buffered + s.AudioShiftApplied, s.AudioClockSerial,
               callbackTime / 1000000.0);
    SyncClockToSlave(s.ExternalSyncClock, s.AudioSyncClock);
  }
}

double OutputLatency(const TPlaySession &s) { return s.OutputLead.Seconds(AssumedLead(s)) + AssumedLead(s); }

void PassOverAudioFrames(TPlaySession &s) {
  // A device opened now plays what it gets this much later.
  double latency = OutputLatency(s);
  double master = GetMasterClock(s);
  bool external = GetMasterSyncType(s) == syncExternal;
  while (FrameQueueRemaining(s.AudioFrames) > 0) {
    TFrameSlot *slot = FrameQueuePeek(s.AudioFrames);
    if (slot->Serial == s.AudioPackets.Serial) {
      if (std::isnan(master) && external && !std::isnan(slot->Pts)) {
        // An external clock without a time yet (nothing was heard) starts at the sound's.
        SetClock(s.ExternalSyncClock, slot->Pts, s.ExternalSyncClock.Serial);
        master = GetMasterClock(s);
      }
      if (std::isnan(master) || (!std::isnan(slot->Pts) && slot->Pts + slot->Duration > master + latency))
        break;
      s.AudioClock = std::isnan(slot->Pts) ? NAN : slot->Pts + slot->Duration;
      s.AudioClockSerial = slot->Serial.load();
      s.AudioClockValid = 1;
      if (s.SeekWhilePaused == 1 && s.VideoStream < 0) s.SeekWhilePaused = 2;
    }
    FrameQueueNext(s.AudioFrames);
  }
  // Ready to be the master again, from the time the picture has reached.
  if (!std::isnan(master)) SetClock(s.AudioSyncClock, master, s.AudioPackets.Serial);
}

} // namespace ziv
