// The encoded streams of a recording: tapped packet → decoded picture or sound → the format
// the encoder takes → encoded packet.
#include "player/record/RecordEncoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

// Re-encodes one stream: Open builds a decoder for the input and an encoder that the container can
// hold, then Encode is called per packet and Flush once at the end. Each decoded frame is placed
// on a time line that starts at the caller's origin. Pictures then go through ConvertPicture
// straight to the encoder, while sound passes through a FIFO that cuts it into the frame size the
// encoder wants. Both paths meet in EncodeFrame, and Receive hands the finished packets to the
// emit callback. A negative code from the callback stops the chain and travels back to the caller.
constexpr AVRational Microseconds{1, 1000000};
// Pictures are stamped in milliseconds: the precision Matroska keeps, and a time base every
// encoder of the choice accepts.
constexpr AVRational PictureTimeBase{1, 1000};
// A rate for the encoder's settings when the stream names none.
constexpr AVRational AssumedFrameRate{30, 1};

// Consulted when the libraries give no answer for "mpegts"; a codec missing here is then refused
// for that container.
constexpr AVCodecID TransportStreamCodecs[] = {
    AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
    AV_CODEC_ID_MPEG4, AV_CODEC_ID_VC1, AV_CODEC_ID_AAC, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3,
    AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_OPUS, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD};

bool Holds(const AVOutputFormat *format, AVCodecID id) { return ContainerHolds(format, id); }

// A null list gives false, the same as a list without the format. Callers that read a null list as
// "no restriction" have to test for it themselves, as Open does.
bool Takes(const AVPixelFormat *list, AVPixelFormat format) {
  for (; list && *list != AV_PIX_FMT_NONE; ++list)
    if (*list == format) return true;
  return false;
}

bool Takes(const AVSampleFormat *list, AVSampleFormat format) {
  for (; list && *list != AV_SAMPLE_FMT_NONE; ++list)
    if (*list == format) return true;
  return false;
}

} // namespace

// The query gives 1 for yes, 0 for no and a negative code when the muxer cannot tell. Only the
// negative case goes on to the fallbacks, so a plain no is final.
bool ContainerHolds(const AVOutputFormat *format, AVCodecID id) {
  int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  if (std::strcmp(format->name, "mpegts") == 0)
    return std::find(std::begin(TransportStreamCodecs), std::end(TransportStreamCodecs), id) !=
           std::end(TransportStreamCodecs);
  // A muxer without an answer takes at least its own default codecs.
  return id == format->video_codec || id == format->audio_codec;
}

namespace {

// A name the caller gave is binding: if that encoder is absent, of the wrong media type or not
// held by the container, the result is null with a reason rather than a substitute. Without a
// name, the preference lists decide. Each null return sets the error text.
const AVCodec *ChooseEncoder(AVMediaType type, const AVOutputFormat *format,
                             const std::string &wanted, std::string &error) {
  if (!wanted.empty()) {
    const AVCodec *codec = avcodec_find_encoder_by_name(wanted.c_str());
    if (!codec || codec->type != type) {
      error = "no " + std::string(av_get_media_type_string(type)) + " encoder named \"" + wanted + "\"";
      return nullptr;
    }
    if (!Holds(format, codec->id)) {
      error = std::string("the container ") + format->name + " cannot hold " + wanted;
      return nullptr;
    }
    return codec;
  }
  // Takes the first name that passes both tests, so an encoder that exists but does not fit the
  // container is passed over in favour of a later one.
  auto first = [&](auto &names) -> const AVCodec * {
    for (const char *name : names)
      if (const AVCodec *codec = avcodec_find_encoder_by_name(name))
        if (Holds(format, codec->id)) return codec;
    return nullptr;
  };
  // WebM's muxer is named "webm" and so gets the other list. It holds neither AAC nor FLAC, which
  // leads its sound to the container's default below.
  bool matroska = std::strstr(format->name, "matroska") != nullptr;
  const AVCodec *codec = type == AVMEDIA_TYPE_VIDEO ? first(VideoEncoderChoice)
                         : matroska                 ? first(AudioEncoderChoiceMatroska)
                                                    : first(AudioEncoderChoiceOther);
  // Else the container's own choice (WebM: VP9 and Opus), when the libraries can encode it.
  if (!codec) {
    AVCodecID own = type == AVMEDIA_TYPE_VIDEO ? format->video_codec : format->audio_codec;
    if (own != AV_CODEC_ID_NONE && Holds(format, own)) codec = avcodec_find_encoder(own);
  }
  if (!codec)
    error = std::string("the container ") + format->name + " holds none of the " +
            av_get_media_type_string(type) + " encoders the libraries have";
  return codec;
}

// The list ends with a zero, and a null list means any rate will do. With 44100 as input, a list
// of 48000, 24000, 16000 gives 48000, while a list of 22050, 11025 lacks the preferred rate and
// gives its first entry, 22050.
int SampleRateFor(const AVCodec *codec, int rate) {
  const int *rates = codec->supported_samplerates;
  if (!rates) return rate;
  int first = rates[0];
  bool preferred = false;
  for (; *rates; ++rates) {
    if (*rates == rate) return rate;
    preferred = preferred || *rates == PreferredSampleRate;
  }
  return preferred ? PreferredSampleRate : first;
}

} // namespace

// The decoder is opened first because the encoder's size, pixel format, sample rate and channel
// layout are all derived from it.
int TRecordEncoder::Open(const AVCodecParameters *input, AVRational inputTimeBase,
                         AVRational frameRate, const AVOutputFormat *format,
                         const std::string &wanted, AVDictionary **options, std::string &error) {
  inputTimeBase_ = inputTimeBase;
  const AVCodec *decoder = avcodec_find_decoder(input->codec_id);
  if (!decoder) {
    error = std::string("no decoder for ") + avcodec_get_name(input->codec_id);
    return AVERROR_DECODER_NOT_FOUND;
  }
  decoder_.reset(avcodec_alloc_context3(decoder));
  packet_.reset(av_packet_alloc());
  decoded_.reset(av_frame_alloc());
  if (!decoder_ || !packet_ || !decoded_) return AVERROR(ENOMEM);
  int ret = avcodec_parameters_to_context(decoder_.get(), input);
  if (ret >= 0) {
    // Tells the decoder the unit of the packet timestamps; it has to be set before the decoder is
    // opened.
    decoder_->pkt_timebase = inputTimeBase;
    // On the writer's thread alone, like the encoder (below).
    decoder_->thread_count = 1;
    ret = avcodec_open2(decoder_.get(), decoder, nullptr);
  }
  if (ret < 0) {
    error = ErrorText(std::string("cannot decode ") + avcodec_get_name(input->codec_id), ret);
    return ret;
  }

  const AVCodec *codec = ChooseEncoder(decoder->type, format, wanted, error);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) return AVERROR(ENOMEM);
  AVCodecContext &e = *encoder_;
  // Such containers keep the codec's setup data in their own header. The flag makes the encoder
  // put it in its extradata, from where OutputParameters passes it on, and it has no effect once
  // the encoder is open.
  if (format->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (codec->type == AVMEDIA_TYPE_VIDEO) {
    AVRational rate = frameRate.num > 0 && frameRate.den > 0 ? frameRate : AssumedFrameRate;
    AVPixelFormat in = decoder_->pix_fmt;
    e.width = decoder_->width;
    e.height = decoder_->height;
    // Keeping the decoder's format saves a conversion for each picture. When a yuyv422 source
    // meets an encoder that lists yuv420p but not yuyv422, yuv420p is used and ConvertPicture does
    // the work.
    e.pix_fmt = Takes(codec->pix_fmts, in) || !codec->pix_fmts ? in
                : Takes(codec->pix_fmts, AV_PIX_FMT_YUV420P) ? AV_PIX_FMT_YUV420P
                                                              : codec->pix_fmts[0];
    e.sample_aspect_ratio = decoder_->sample_aspect_ratio;
    e.time_base = PictureTimeBase;
    e.framerate = rate;
    // Adding 0.5 rounds to the nearest picture count: 30000/1001 pictures per second over 2
    // seconds is 59.94, which becomes 60.
    e.gop_size = int(KeyPictureSeconds * av_q2d(rate) + 0.5);
    // Encoding stays on the writer thread, whose low priority keeps it out of the view's way;
    // helper threads of the encoder's own would not inherit it.
    e.thread_count = 1;
    // These defaults are set before the encoder is opened, so the caller's options, applied by
    // avcodec_open2, can still override them.
    if (std::strcmp(codec->name, "libx264") == 0) {
      av_opt_set(e.priv_data, "preset", H264Preset, 0);
      av_opt_set(e.priv_data, "tune", H264Tune, 0);
    } else if (std::strncmp(codec->name, "libvpx", 6) == 0) {
      av_opt_set(e.priv_data, "deadline", VpxDeadline, 0);
      av_opt_set_int(e.priv_data, "cpu-used", VpxSpeed, 0);
      av_opt_set_int(e.priv_data, "lag-in-frames", 0, 0);
    }
  } else {
    e.sample_rate = SampleRateFor(codec, decoder_->sample_rate);
    // Some inputs give a channel count but no arrangement. The default for that count is used
    // then, such as stereo for two.
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&e.ch_layout, decoder_->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&e.ch_layout, &decoder_->ch_layout);
    e.sample_fmt = Takes(codec->sample_fmts, decoder_->sample_fmt) || !codec->sample_fmts
                       ? decoder_->sample_fmt
                       : codec->sample_fmts[0];
    // One tick is one sample, which lets the FIFO code add sample counts directly to timestamps.
    e.time_base = AVRational{1, e.sample_rate};
  }
  ret = avcodec_open2(encoder_.get(), codec, options);
  if (ret < 0) {
    error = ErrorText(std::string("cannot open the encoder ") + codec->name, ret);
    return ret;
  }
  if (codec->type == AVMEDIA_TYPE_AUDIO) {
    // Holds samples already in the encoder's format. The 4096 is a starting size; writing grows
    // the FIFO when needed.
    fifo_ = {av_audio_fifo_alloc(e.sample_fmt, e.ch_layout.nb_channels, 4096),
             [](AVAudioFifo *f) { av_audio_fifo_free(f); }};
    if (!fifo_) return AVERROR(ENOMEM);
    AVChannelLayout inLayout{};
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&inLayout, decoder_->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&inLayout, &decoder_->ch_layout);
    // The resampler exists only when format or rate differ, and QueueSound takes its presence as
    // the sign that samples must be converted.
    if (decoder_->sample_fmt != e.sample_fmt || decoder_->sample_rate != e.sample_rate) {
      SwrContext *swr = nullptr;
      ret = swr_alloc_set_opts2(&swr, &e.ch_layout, e.sample_fmt, e.sample_rate, &inLayout,
                                decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
      // Ownership is taken before the result is checked, so a context that fails to initialise is
      // still freed.
      resampler_.reset(swr);
      if (ret >= 0) ret = swr_init(swr);
      if (ret < 0) {
        av_channel_layout_uninit(&inLayout);
        error = ErrorText("cannot convert the sound for the encoder", ret);
        return ret;
      }
    }
    av_channel_layout_uninit(&inLayout);
  }
  return 0;
}

int TRecordEncoder::OutputParameters(AVCodecParameters *parameters) const {
  return avcodec_parameters_from_context(parameters, encoder_.get());
}

AVRational TRecordEncoder::TimeBase() const { return encoder_->time_base; }

std::string TRecordEncoder::EncoderName() const { return encoder_->codec->name; }

bool TRecordEncoder::IsVideo() const { return encoder_->codec_type == AVMEDIA_TYPE_VIDEO; }

// The origin is remembered because Flush receives none, yet must place the decoder's last frames
// on the same time line.
int TRecordEncoder::Encode(const AVPacket *packet, int64_t origin, const TEmit &emit) {
  origin_ = origin;
  int ret = avcodec_send_packet(decoder_.get(), packet);
  // A damaged packet costs its own picture or sound, not the recording.
  if (ret == AVERROR_INVALIDDATA) return 0;
  if (ret < 0) return ret;
  return Decoded(origin, emit);
}

// One packet may yield several frames or none, so the loop runs until the decoder wants more input
// or has ended, and both count as success. Frames without any timestamp are dropped, since they
// have no place in the file.
int TRecordEncoder::Decoded(int64_t origin, const TEmit &emit) {
  int ret;
  for (;;) {
    ret = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret == AVERROR_INVALIDDATA) continue;
    if (ret < 0) return ret;
    int64_t ts = decoded_->best_effort_timestamp != AV_NOPTS_VALUE ? decoded_->best_effort_timestamp
                                                                     : decoded_->pts;
    if (ts == AV_NOPTS_VALUE) {
      av_frame_unref(decoded_.get());
      continue;
    }
    // With a 1/90000 time base, a timestamp of 180000 is 2000000 microseconds. An origin of
    // 1500000 leaves 500000, which becomes pts 500 for pictures and 24000 for sound at 48000 Hz.
    int64_t fromOrigin = av_rescale_q(ts, inputTimeBase_, Microseconds) - origin;
    // What was captured before the recording's first moment is not in it.
    if (fromOrigin < 0) {
      av_frame_unref(decoded_.get());
      continue;
    }
    int64_t pts = av_rescale_q(fromOrigin, Microseconds, encoder_->time_base);
    ret = IsVideo() ? ConvertPicture(decoded_.get(), pts, emit)
                    : QueueSound(decoded_.get(), pts, emit);
    av_frame_unref(decoded_.get());
    if (ret < 0) return ret;
  }
}

int TRecordEncoder::ConvertPicture(AVFrame *decoded, int64_t pts, const TEmit &emit) {
  // Two pictures within one tick of the time base cannot both be kept.
  if (lastVideoPts_ != AV_NOPTS_VALUE && pts <= lastVideoPts_) return 0;
  // Timestamps given to the encoder must rise. Pictures at 100.2 and 100.4 ms both become 100, so
  // the second is skipped without an error.
  lastVideoPts_ = pts;
  AVCodecContext &e = *encoder_;
  // The encoder's size is fixed at Open, so a picture whose size or format changes mid-stream is
  // scaled to fit instead of being passed through.
  if (decoded->format == e.pix_fmt && decoded->width == e.width && decoded->height == e.height) {
    decoded->pts = pts;
    // Clears the type the picture had in the source; the encoder would otherwise read it as a
    // request to code the picture that way.
    decoded->pict_type = AV_PICTURE_TYPE_NONE;
    return EncodeFrame(decoded, emit);
  }
  // A frame of its own each time: the encoder may hold on to the ones it was given.
  converted_.reset(av_frame_alloc());
  if (!converted_) return AVERROR(ENOMEM);
  converted_->format = e.pix_fmt;
  converted_->width = e.width;
  converted_->height = e.height;
  int ret = av_frame_get_buffer(converted_.get(), 0);
  if (ret < 0) return ret;
  // The call either reuses the context it is given or frees it and returns another, so ownership
  // is released first and taken back from the result.
  SwsContext *sws = sws_getCachedContext(scaler_.release(), decoded->width, decoded->height,
                                         AVPixelFormat(decoded->format), e.width, e.height,
                                         e.pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  scaler_.reset(sws);
  if (!sws) return AVERROR(EINVAL);
  sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, converted_->data,
            converted_->linesize);
  converted_->pts = pts;
  converted_->sample_aspect_ratio = decoded->sample_aspect_ratio;
  return EncodeFrame(converted_.get(), emit);
}

// Keeps fifoPts_ equal to the time of the oldest queued sample. At 48000 Hz the tolerance is 1920
// samples: with fifoPts_ at 48000 and 500 queued, 48500 is expected. Sound stamped 51000 is beyond
// 50420, so fifoPts_ moves by 2500 to 50500 and the new samples land on 51000. Sound stamped early
// does not pull the count back.
int TRecordEncoder::QueueSound(AVFrame *decoded, int64_t pts, const TEmit &emit) {
  AVCodecContext &e = *encoder_;
  int queued = av_audio_fifo_size(fifo_.get());
  if (fifoPts_ == AV_NOPTS_VALUE) {
    fifoPts_ = pts;
  } else {
    // Samples the device lost leave a gap in time; the sound after it keeps its moment.
    int64_t expected = fifoPts_ + queued;
    int64_t tolerance = av_rescale_q(AudioResyncMicroseconds, Microseconds, e.time_base);
    if (pts > expected + tolerance) fifoPts_ += pts - expected;
  }
  int ret;
  if (resampler_) {
    converted_.reset(av_frame_alloc());
    if (!converted_) return AVERROR(ENOMEM);
    converted_->format = e.sample_fmt;
    // Room for what the rate conversion makes of them, and what it held back before.
    converted_->nb_samples =
        int(av_rescale_rnd(decoded->nb_samples, e.sample_rate, decoder_->sample_rate, AV_ROUND_UP)) + 32;
    av_channel_layout_copy(&converted_->ch_layout, &e.ch_layout);
    ret = av_frame_get_buffer(converted_.get(), 0);
    if (ret < 0) return ret;
    // The count returned can be smaller than the room offered, so it, not nb_samples, decides how
    // much enters the FIFO.
    int count = swr_convert(resampler_.get(), converted_->data, converted_->nb_samples,
                            const_cast<const uint8_t **>(decoded->extended_data), decoded->nb_samples);
    if (count < 0) return count;
    ret = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(converted_->extended_data), count);
  } else {
    ret = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(decoded->extended_data),
                              decoded->nb_samples);
  }
  if (ret < 0) return ret;
  return DrainSound(false, emit);
}

// With a frame size of 1024 and 2500 samples queued, two frames go out and 452 samples wait for
// more sound. When `all` is set, as Flush does, those 452 leave as a short last frame. An encoder
// that reports no frame size gets blocks of 1024.
int TRecordEncoder::DrainSound(bool all, const TEmit &emit) {
  AVCodecContext &e = *encoder_;
  int frameSize = e.frame_size > 0 ? e.frame_size : 1024;
  for (;;) {
    int queued = av_audio_fifo_size(fifo_.get());
    if (queued == 0 || (!all && queued < frameSize)) return 0;
    int count = std::min(queued, frameSize);
    TAVFramePtr frame(av_frame_alloc());
    if (!frame) return AVERROR(ENOMEM);
    frame->format = e.sample_fmt;
    frame->nb_samples = count;
    frame->sample_rate = e.sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &e.ch_layout);
    int ret = av_frame_get_buffer(frame.get(), 0);
    if (ret < 0) return ret;
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->extended_data), count);
    frame->pts = fifoPts_;
    // Advances by what was read, so fifoPts_ again names the first sample left in the FIFO.
    fifoPts_ += count;
    ret = EncodeFrame(frame.get(), emit);
    if (ret < 0) return ret;
  }
}

// Collecting the packets right after each frame keeps the encoder from refusing the next one
// because its output is full.
int TRecordEncoder::EncodeFrame(AVFrame *frame, const TEmit &emit) {
  int ret = avcodec_send_frame(encoder_.get(), frame);
  if (ret < 0) return ret;
  return Receive(emit);
}

// The same packet is reused and is cleared after each call, also when emit fails, so emit must
// take or reference the data before it returns.
int TRecordEncoder::Receive(const TEmit &emit) {
  for (;;) {
    int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    packet_->time_base = encoder_->time_base;
    ret = emit(packet_.get());
    av_packet_unref(packet_.get());
    if (ret < 0) return ret;
  }
}

// The order follows the data: the decoder's remaining frames may add to the FIFO, and the FIFO's
// last samples must reach the encoder before it is told to end. Does nothing if Open did not get
// as far as creating an encoder.
int TRecordEncoder::Flush(const TEmit &emit) {
  if (!encoder_) return 0;
  // The pictures a compressed input's decoder still holds back for reordering come first.
  if (origin_ != AV_NOPTS_VALUE) {
    // A null packet starts the decoder's draining. If it was already drained the answer is end of
    // file, which is accepted here.
    int ret = avcodec_send_packet(decoder_.get(), nullptr);
    if (ret >= 0) ret = Decoded(origin_, emit);
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  if (fifo_) {
    int ret = DrainSound(true, emit);
    if (ret < 0) return ret;
  }
  // A null frame ends the input and releases the packets the encoder still holds. It accepts no
  // more frames after this.
  int ret = avcodec_send_frame(encoder_.get(), nullptr);
  if (ret < 0 && ret != AVERROR_EOF) return ret;
  return Receive(emit);
}

} // namespace ziv
