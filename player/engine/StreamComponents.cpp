/*
 * Turns one stream of the input into a running decoder and takes it down again.
 * StreamComponentOpen builds and opens the codec context, then hands its ownership to the opener
 * for the stream's kind, which records the stream in the session and starts a decoder on that
 * kind's packet queue. StreamComponentClose goes the other way: it stops the thread before
 * releasing what the thread uses, and tells the demuxer to drop the stream's packets. An open that
 * fails late can leave the stream recorded in the session, so the caller has to close it.
 * StreamClose applies the same teardown to whatever still plays, after the demux thread has ended.
 */
#include "player/engine/StreamComponents.h"

#include <cmath>
#include <cstdio>

#include "binding/FFLoad.h"
#include "player/audio/AudioOutput.h"
#include "player/engine/FilterGraphs.h"
#include "player/engine/LiveInput.h"

namespace ziv {

namespace {

// The format must hold exactly one %s, which the compiler cannot check here. Longer results are
// cut to 511 characters.
std::string Format(const char *fmt, const char *value) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// Seconds of one picture: the stream's average rate, else the codec's rate when it matches
// the stream's real rate, else the real rate.
double FrameDuration(TFFBasePlayer &player, const AVStream *st, const AVCodecContext *ctx, int index) {
  // The duration is the rate turned over: 30000/1001 pictures a second give 1001/30000, about
  // 0.0334 s.
  AVRational avg = st->avg_frame_rate;
  if (avg.num && avg.den) return double(avg.den) / avg.num;
  AVRational r = st->r_frame_rate, f = ctx->framerate;
  // The product is widened to 64 bits first, since a large rate times the ticks could overflow an
  // int.
  if (f.num && f.den == r.den && int64_t(r.num) * ctx->ticks_per_frame == f.num)
    return double(f.den) / f.num;
  if (f.den)
    GetLogger()->LogFmt(&player, llInfo, FrameRateDiffersText, index, av_q2d(f), f.num, f.den,
                        av_q2d(r), r.num, r.den);
  // 0 tells the caller that no rate is known.
  return r.num ? double(r.den) / r.num : 0.0;
}

// The picture size and duration are read from ctx first, because DecoderInit takes it over and
// leaves it empty here.
int OpenVideo(TFFBasePlayer &player, TPlaySession &s, AVStream *st, TCodecContextPtr ctx, int index) {
  s.VideoStream = index;
  s.VideoSt = st;
  s.VideoFrameWidth = ctx->width;
  s.VideoFrameHeight = ctx->height;
  s.VideoFrameDuration = FrameDuration(player, st, ctx.get(), index);
  int ret = DecoderInit(s.VideoDecoder, std::move(ctx), &s.VideoPackets, s.ReadWakeup.get());
  if (ret < 0) return ret;
  ret = player.StartVideoDecoder(s);
  if (ret >= 0) s.RequeueAttachedPicture = 1;
  return ret;
}

// The order is filter graph, device, decoder, as each needs the result of the one before.
// AudioStream is set only once the device is open: an earlier failure leaves the stream
// unrecorded, a later one leaves an index by which StreamComponentClose can find and release the
// device.
int OpenAudio(TFFBasePlayer &player, TPlaySession &s, AVStream *st, TCodecContextPtr ctx, int index) {
  TAudioParams &src = s.AudioFilterSrc;
  src.Freq = ctx->sample_rate;
  src.Channels = ctx->ch_layout.nb_channels;
  src.ChannelLayout = LayoutMask(ctx->ch_layout);
  src.Fmt = ctx->sample_fmt;
  int ret = ConfigureAudioFilters(player, s, player.AudioFilters, false);
  if (ret < 0) return ret;
  // What the graph makes of the decoded audio is what the device is asked for.
  AVFilterContext *sink = s.OutAudioFilter;
  int rate = av_buffersink_get_sample_rate(sink);
  // This copy of the layout belongs to this function and may own memory, so it is released once
  // the channel count and mask are taken.
  AVChannelLayout layout{};
  if ((ret = av_buffersink_get_ch_layout(sink, &layout)) < 0) return ret;
  int channels = layout.nb_channels;
  int64_t mask = LayoutMask(layout);
  av_channel_layout_uninit(&layout);

  int bufferSize = AudioOpen(player, s, mask, channels, rate);
  if (bufferSize < 0) return bufferSize;
  s.DeviceBufferSize = bufferSize;
  s.AudioSrc = s.AudioTgt;
  s.AudioBufSize = 0;
  s.AudioBufIndex = 0;
  // The drift average forgets a measurement to 1 % within 20 callbacks.
  s.DriftAverageFactor = std::exp(std::log(0.01) / 20);
  s.DriftCount = 0;
  // One device buffer in seconds: 8192 bytes at 176400 bytes a second give about 0.046 s.
  s.DriftThreshold = double(bufferSize) / s.AudioTgt.BytesPerSec;

  s.AudioStream = index;
  s.AudioSt = st;
  // In microseconds, with -1 for unknown: a start of 1024 in units of 1/48000 s becomes 21333.
  s.AudioStartTime = st->start_time != AV_NOPTS_VALUE
                         ? av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q)
                         : -1;
  if ((ret = DecoderInit(s.AudioDecoder, std::move(ctx), &s.AudioPackets, s.ReadWakeup.get())) < 0)
    return ret;
  const AVInputFormat *format = s.FormatContext->iformat;
  // Any one of the three flags is enough, provided the demuxer has no read_seek of its own.
  if ((format->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
      !format->read_seek) {
    // Such inputs cannot say where a packet after a seek belongs: assume the stream's start.
    s.AudioDecoder.StartPts = st->start_time;
    s.AudioDecoder.StartPtsTimeBase = st->time_base;
  }
  ret = DecoderStart(&player, s.AudioDecoder, AudioDecoderThread, "audio_decoder", &s);
  // The device is released last, when the decoder that feeds it is already running.
  if (ret >= 0) PauseAudioOutput(s.AudioDeviceId, false);
  return ret;
}

int OpenSubtitle(TFFBasePlayer &player, TPlaySession &s, AVStream *st, TCodecContextPtr ctx, int index) {
  s.SubtitleStream = index;
  s.SubtitleSt = st;
  int ret = DecoderInit(s.SubtitleDecoder, std::move(ctx), &s.SubtitlePackets, s.ReadWakeup.get());
  if (ret < 0) return ret;
  return player.StartSubtitleDecoder(s);
}

} // namespace

// The context is held by a smart pointer, so each early return frees it. The Last...Stream fields
// are set before a decoder is looked for and keep the index even when the open fails.
int StreamComponentOpen(TFFBasePlayer &player, TPlaySession &s, int index) {
  AVFormatContext *ic = s.FormatContext.get();
  if (!ic || index < 0 || unsigned(index) >= ic->nb_streams) return -1;
  TCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return AVERROR(ENOMEM);
  AVStream *st = ic->streams[index];
  int ret = avcodec_parameters_to_context(ctx.get(), st->codecpar);
  if (ret < 0) return ret;
  // Without the stream's time base the decoder could not interpret the packets' timestamps.
  ctx->pkt_timebase = st->time_base;
  // Text subtitles are drawn through libass, when it is there.
  if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE && !FFLoader().LibLoaded(lkAss)) {
    // This only logs; the subtitle stream is opened all the same.
    const AVCodecDescriptor *desc = avcodec_descriptor_get(ctx->codec_id);
    if (desc && !(desc->props & AV_CODEC_PROP_BITMAP_SUB))
      GetLogger()->Log(&player, llError, SubtitlesNotBitmapText);
  }

  const AVCodec *codec = avcodec_find_decoder(ctx->codec_id);
  std::string forced;
  switch (ctx->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    s.LastVideoStream = index;
    forced = player.VideoCodecName;
    break;
  case AVMEDIA_TYPE_AUDIO:
    s.LastAudioStream = index;
    forced = player.AudioCodecName;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    s.LastSubtitleStream = index;
    forced = player.SubtitleCodecName;
    break;
  default:
    break;
  }
  // A name set by the host replaces the default decoder even when nothing is found under it: an
  // unknown name fails the open and does not fall back.
  if (!forced.empty()) codec = avcodec_find_decoder_by_name(forced.c_str());
  if (!codec) {
    player.ReportError(forced.empty() ? Format(NoDecoderForCodecText, avcodec_get_name(ctx->codec_id))
                                      : Format(NoCodecWithNameText, forced.c_str()),
                       false);
    return AVERROR(EINVAL);
  }
  // A decoder picked by name may carry another id than the stream, and avcodec_open2 refuses a
  // context whose id differs from the codec's.
  ctx->codec_id = codec->id;
  int lowres = player.LowRes;
  // Each lowres step halves the picture's sides. Asking for 3 from a decoder that allows 0 decodes
  // at full size after a warning.
  if (lowres > codec->max_lowres) {
    GetLogger()->LogFmt(&player, llWarning, LowResTooHighText, int(codec->max_lowres));
    lowres = codec->max_lowres;
  }
  ctx->lowres = lowres;
  if (player.Fast) ctx->flags2 |= AV_CODEC_FLAG2_FAST;

  TDictionary options;
  try {
    // A malformed stream specifier makes the filtering throw. The lock is already released when
    // the handler reports it.
    std::lock_guard guard(player.OptionsLock);
    options = FilterCodecOptions(player.Options.CodecOptions.Get(), ctx->codec_id, ic, st, codec);
  } catch (const EStreamSpecifierError &e) {
    player.ReportError(e.what(), false);
    return AVERROR(EINVAL);
  }
  if (s.LiveNetwork && ctx->codec_type == AVMEDIA_TYPE_VIDEO) ApplyLiveDecoding(ctx.get(), options);
  // A thread count already among the options is kept.
  if (!options.Value("threads")) av_dict_set(options.Ref(), "threads", "auto", 0);
  if (lowres) av_dict_set_int(options.Ref(), "lowres", lowres, 0);
  if ((ret = avcodec_open2(ctx.get(), codec, options.Ref())) < 0) {
    player.ReportError(CodecOpenFailedText, false);
    return ret;
  }
  // avcodec_open2 removes each option it used. One that is left is misspelt or unknown to this
  // decoder, and fails the open; the context is freed on return.
  if (const AVDictionaryEntry *left = av_dict_get(options.Get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    player.ReportError(Format(OptionNotFoundText, left->key), false);
    return AVERROR_OPTION_NOT_FOUND;
  }

  s.Eof = 0;
  // Undoes the AVDISCARD_ALL of an earlier close, which would keep the demuxer from delivering
  // this stream's packets.
  st->discard = AVDISCARD_DEFAULT;
  switch (ctx->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    return OpenVideo(player, s, st, std::move(ctx), index);
  case AVMEDIA_TYPE_AUDIO:
    return OpenAudio(player, s, st, std::move(ctx), index);
  case AVMEDIA_TYPE_SUBTITLE:
    return OpenSubtitle(player, s, st, std::move(ctx), index);
  default:
    return 0;
  }
}

// Also clears up after an open that stopped halfway, hence the tests for a thread and a device.
// The Last...Stream fields stay as they are.
void StreamComponentClose(TPlaySession &s, int index) {
  AVFormatContext *ic = s.FormatContext.get();
  if (!ic || index < 0 || unsigned(index) >= ic->nb_streams) return;
  AVStream *st = ic->streams[index];
  switch (st->codecpar->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    if (s.VideoDecoder.Thread) DecoderAbort(s.VideoDecoder, s.PictureFrames);
    DecoderDestroy(s.VideoDecoder);
    s.VideoSt = nullptr;
    s.VideoStream = -1;
    break;
  case AVMEDIA_TYPE_AUDIO:
    if (s.AudioDecoder.Thread) DecoderAbort(s.AudioDecoder, s.AudioFrames);
    if (s.AudioDeviceId) {
      // The aborted queue already makes the callback play silence; closing waits for it.
      CloseAudioOutput(s.AudioDeviceId);
      if (s.Owner) {
        // The owner's copy is cleared only if it still names this device. If this session had
        // device 2 and the owner now holds 3, the 3 stays.
        SDL_AudioDeviceID expected = s.AudioDeviceId;
        s.Owner->AudioDeviceId.compare_exchange_strong(expected, 0);
      }
      s.AudioDeviceId = 0;
    }
    DecoderDestroy(s.AudioDecoder);
    // The buffers, resampler and tempo processor go only after the device is closed, since the
    // audio callback could otherwise still be using them.
    s.AudioBuf2.reset();
    s.AudioBuf2Size = 0;
    s.AudioResampler.reset();
    s.AudioBuf1.reset();
    s.AudioBuf1Size = 0;
    s.AudioBuf = nullptr;
    s.TempoProcessor.reset();
    s.SpectrumTransform.reset();
    s.SpectrumData.reset();
    s.SpectrumBits = 0;
    s.AudioSt = nullptr;
    s.AudioStream = -1;
    s.AudioStartTime = -1;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    if (s.SubtitleDecoder.Thread) DecoderAbort(s.SubtitleDecoder, s.SubtitleFrames);
    DecoderDestroy(s.SubtitleDecoder);
    s.SubtitleSt = nullptr;
    s.SubtitleStream = -1;
    break;
  default:
    break;
  }
  st->discard = AVDISCARD_ALL;
}

void StreamClose(TPlaySession &s) {
  // The demux thread first, so that nothing is queued after the decoders stopped.
  s.JoinReadThread();
  // The three indices are copied before the loop starts, because each close sets its field to -1.
  for (int index : {s.AudioStream.load(), s.VideoStream.load(), s.SubtitleStream.load()})
    if (index >= 0) StreamComponentClose(s, index);
  // Comes last: the closes above look up their streams in the format context, which this releases.
  s.Close();
}

} // namespace ziv
