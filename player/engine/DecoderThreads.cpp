// The decoder threads: the audio decoder feeds filtered audio into AudioFrames; the video
// decoder hands pictures to the output; the subtitle decoder runs the output's own body.
#include <cmath>
#include <string>

#include "binding/MyUtils.h"
#include "binding/Supplements.h"
#include "player/audio/AudioOutput.h"
#include "player/engine/FilterGraphs.h"
#include "player/engine/SeekProgress.h"
#include "player/engine/SeekTarget.h"
#include "player/engine/StreamComponents.h"

namespace ziv {

namespace {

// Whether two audio formats need a new graph between them; for mono the planar and packed
// forms of one sample format are the same thing.
bool AudioFormatsDiffer(int format1, int channels1, int format2, int channels2) {
  if (channels1 == 1 && channels2 == 1)
    return av_get_packed_sample_fmt(AVSampleFormat(format1)) !=
           av_get_packed_sample_fmt(AVSampleFormat(format2));
  return channels1 != channels2 || format1 != format2;
}

const char *SampleFormatName(int format) {
  const char *name = av_get_sample_fmt_name(AVSampleFormat(format));
  return name ? name : "none";
}

// Sound of a live network input this far behind the wall clock is not worth hearing late.
constexpr double LiveSoundLateLimit = 0.25;
// ... once at least this much sound waits behind it, so that dropping it leaves no gap.
constexpr double LiveSoundBacklog = 0.5;

// A backlog of a live network input's sound (what a sender that stalled sends at once when it
// goes on) is dropped here, at decoding speed: the device callback drops late frames only
// while its small queue holds more than its reserve, which left the sound seconds behind the
// pictures for as long again as the stall had lasted.
bool LateLiveSound(TPlaySession &s, const AVFrame *frame, AVRational tb) {
  if (!s.LiveNetwork || !TimedByArrival(s) || GetMasterSyncType(s) == syncAudio ||
      frame->pts == AV_NOPTS_VALUE || frame->sample_rate <= 0)
    return false;
  AVStream *st = s.AudioSt;
  if (!st || double(s.AudioPackets.Duration) * av_q2d(st->time_base) < LiveSoundBacklog) return false;
  double end = double(frame->pts) * av_q2d(tb) + double(frame->nb_samples) / frame->sample_rate;
  return end < ArrivalNow(s) - LiveSoundLateLimit;
}

// Moves a filtered frame into the audio frame queue; false when no slot can be had.
bool QueueAudioFrame(TPlaySession &s, AVFrame *frame, AVRational tb) {
  TFrameSlot *slot = FrameQueuePeekWritable(s.AudioFrames);
  if (!slot) return false;
  slot->Pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) * av_q2d(tb);
  slot->Pos = frame->pkt_pos;
  slot->Serial = s.AudioDecoder.PacketSerial.load();
  // Without pictures, the sound's arrivals set a live input's timeline (once the open has
  // settled that there will be none).
  if (s.OpenStatus == 1 && !s.VideoSt) NoteArrival(s, slot->Pts, slot->Serial);
  slot->Duration = double(frame->nb_samples) / frame->sample_rate;
  av_frame_move_ref(slot->Frame.get(), frame);
  FrameQueuePush(s.AudioFrames);
  return true;
}

int RunAudioDecoder(TFFBasePlayer &player, TPlaySession &s) {
  TAVFramePtr frame(av_frame_alloc());
  if (!frame) return AVERROR(ENOMEM);
  int lastSerial = -1;
  int ret = 0;
  do {
    int got = DecodeFrame(s.AudioDecoder, frame.get(), nullptr, player);
    if (got < 0) {
      ret = got;
      break;
    }
    if (got == 0) continue;

    int channels = frame->ch_layout.nb_channels;
    int64_t layout = LayoutMask(frame->ch_layout);
    TAudioParams &src = s.AudioFilterSrc;
    if (AudioFormatsDiffer(src.Fmt, src.Channels, frame->format, channels) ||
        src.ChannelLayout != layout || src.Freq != frame->sample_rate) {
      GetLogger()->LogFmt(&player, llDebug, AudioFrameChangedText, src.Freq, src.Channels,
                          SampleFormatName(src.Fmt), LayoutText(src.ChannelLayout, src.Channels).c_str(),
                          lastSerial, frame->sample_rate, channels, SampleFormatName(frame->format),
                          LayoutText(layout, channels).c_str(), s.AudioDecoder.PacketSerial.load());
      src.Fmt = frame->format;
      src.Channels = channels;
      src.ChannelLayout = layout;
      src.Freq = frame->sample_rate;
      lastSerial = s.AudioDecoder.PacketSerial;
      if ((ret = ConfigureAudioFilters(player, s, player.AudioFilters, true)) < 0) break;
    }
    if ((ret = av_buffersrc_add_frame(s.InAudioFilter, frame.get())) < 0) break;
    bool queueGone = false;
    while (!AppTerminating) {
      ret = av_buffersink_get_frame_flags(s.OutAudioFilter, frame.get(), 0);
      if (ret < 0) {
        if (ret == AVERROR_EOF) s.AudioDecoder.Finished = s.AudioDecoder.PacketSerial.load();
        break;
      }
      AVRational tb = ziv::av_buffersink_get_time_base(s.OutAudioFilter);
      // A precise seek's sound starts at its target.
      if (LateLiveSound(s, frame.get(), tb) || !TrimSound(s, frame.get(), tb, s.AudioDecoder.PacketSerial)) {
        av_frame_unref(frame.get());
        continue;
      }
      if (!QueueAudioFrame(s, frame.get(), tb)) {
        queueGone = true;
        break;
      }
      if (s.VideoStream < 0) SeekOutputQueued(player, s, s.AudioDecoder.PacketSerial);
      // Frames of an older serial are of no use any more.
      if (s.AudioPackets.Serial != s.AudioDecoder.PacketSerial) break;
    }
    if (queueGone) {
      ret = -1;
      break;
    }
  } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
  s.InAudioFilter = s.OutAudioFilter = nullptr;
  s.AudioGraph.reset();
  return ret;
}

// Until the picture output exists, pictures are decoded, counted as queued and released,
// so that the video stream ends, seeks and pauses like a shown one.
int RunVideoDecoder(TFFBasePlayer &player, TPlaySession &s) {
  TAVFramePtr frame(av_frame_alloc());
  if (!frame) return AVERROR(ENOMEM);
  AVRational tb = s.VideoSt.load()->time_base;
  for (;;) {
    int got = 1;
    if (!TakeKeptPicture(s, frame.get())) {
      got = DecodeFrame(s.VideoDecoder, frame.get(), nullptr, player);
      if (got < 0) return got;
      if (got == 0) got = KeptPictureAtEnd(s, frame.get()) ? 1 : 0;
      else if (TrimPicture(s, frame.get(), tb) == ptDrop) got = 0;
    }
    if (got == 0) continue;
    double pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) * av_q2d(tb);
    int serial = s.VideoDecoder.PacketSerial;
    NoteArrival(s, pts, serial);
    pts = ArrivalStamp(s, pts, serial);
    int ret = player.QueuePicture(s, frame.get(), pts, 0.0, frame->pkt_pos, serial);
    av_frame_unref(frame.get());
    if (ret < 0) return ret;
    PictureQueued(player, s, serial);
  }
}

// A decoder thread body never lets an exception out into SDL's thread.
template <typename F> int Guarded(void *arg, const char *name, F body) {
  TPlaySession &s = *static_cast<TPlaySession *>(arg);
  try {
    return body(*s.Owner, s);
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(s.Owner, llFatal, "%s: %s", name, e.what());
  } catch (...) {
    GetLogger()->LogFmt(s.Owner, llFatal, "%s: unknown exception", name);
  }
  return -1;
}

} // namespace

void PictureQueued(TFFBasePlayer &player, TPlaySession &s, int serial) {
  SeekOutputQueued(player, s, serial);
  player.PictureQueuedEvent.SetEvent();
  // A live picture is due the moment it is queued; the play thread need not finish its sleep.
  if (TimedByArrival(s)) player.EventQueue.Wake();
  if (s.StartPaused) {
    if (s.StartPaused == 1) player.PostStartPaused();
    s.StartPaused += 1;
  }
}

int AudioDecoderThread(void *arg) { return Guarded(arg, "audio_decoder", RunAudioDecoder); }

int VideoDecoderThread(void *arg) { return Guarded(arg, "video_decoder", RunVideoDecoder); }

int SubtitleDecoderThread(void *arg) {
  return Guarded(arg, "subtitle_decoder",
                 [](TFFBasePlayer &player, TPlaySession &s) { return player.RunSubtitleDecoder(s); });
}

} // namespace ziv
