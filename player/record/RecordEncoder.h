#pragma once
// One stream of a recording that is encoded rather than copied: the raw pictures and sound of
// a capture device (or a stream the container cannot hold as it is). The tapped packets are
// decoded (for raw ones that is only a wrap of the bytes), brought to a format the encoder
// takes, and encoded; the encoder's packets go to the writer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/engine/EngineHandles.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace ziv {

// Encoders tried in order for each kind of stream, the first the libraries have and the
// container holds: H.264 when the libraries were built with libx264, else the lossless FFV1;
// sound losslessly as FLAC where the container takes it, else AAC.
inline constexpr const char *VideoEncoderChoice[] = {"libx264", "ffv1", "mpeg4"};
inline constexpr const char *AudioEncoderChoiceMatroska[] = {"flac", "aac"};
inline constexpr const char *AudioEncoderChoiceOther[] = {"aac", "flac"};
// The H.264 settings for a live source: little work per picture and no pictures held back.
inline constexpr const char *H264Preset = "fast";
inline constexpr const char *H264Tune = "zerolatency";
// The same for VP9 (WebM's own), whose default is an offline search many times slower.
inline constexpr const char *VpxDeadline = "realtime";
inline constexpr int VpxSpeed = 8;
// A sound encoder's rate when it does not take the input's: the most common one it takes.
inline constexpr int PreferredSampleRate = 48000;

// Whether a container of `format` holds the codec. The MPEG-TS muxer answers no such
// question: what its stream types name is listed instead (RecordEncoder.cpp).
bool ContainerHolds(const AVOutputFormat *format, AVCodecID id);
// A key picture at least this often (seconds), so a file cut short plays from near its end.
inline constexpr int KeyPictureSeconds = 2;

// Where the sound's timestamps stray this far (microseconds) from the samples counted, the
// count starts again from the packet's time: a device that lost samples keeps its place.
inline constexpr int64_t AudioResyncMicroseconds = 40000;

class TRecordEncoder {
public:
  using TEmit = std::function<int(AVPacket *packet)>;

  // Sets up decoder and encoder for a container of `format`. `wanted` names an encoder ("":
  // the first of the choice the libraries have and the container holds); `options` are
  // offered to the encoder, which removes what it took. 0, or a negative code with `error`.
  int Open(const AVCodecParameters *input, AVRational inputTimeBase, AVRational frameRate,
           const AVOutputFormat *format, const std::string &wanted, AVDictionary **options,
           std::string &error);
  // The encoder's parameters for the output stream, and its time base.
  int OutputParameters(AVCodecParameters *parameters) const;
  AVRational TimeBase() const;
  std::string EncoderName() const;
  bool IsVideo() const;

  // One tapped packet; `origin` (microseconds, in the packet's clock) becomes time 0 of the
  // file. Packets the encoder makes go to emit, stamped in TimeBase(). 0 or a negative code.
  int Encode(const AVPacket *packet, int64_t origin, const TEmit &emit);
  // Drains the encoder at the end of the recording.
  int Flush(const TEmit &emit);

private:
  int Decoded(int64_t origin, const TEmit &emit);
  int EncodeFrame(AVFrame *frame, const TEmit &emit);
  int Receive(const TEmit &emit);
  int ConvertPicture(AVFrame *decoded, int64_t pts, const TEmit &emit);
  int QueueSound(AVFrame *decoded, int64_t pts, const TEmit &emit);
  int DrainSound(bool all, const TEmit &emit);

  TCodecContextPtr decoder_, encoder_;
  AVRational inputTimeBase_{1, 1000000};
  TAVFramePtr decoded_, converted_;
  TAVPacketPtr packet_;
  TSwsContextPtr scaler_;
  TSwrContextPtr resampler_;
  std::unique_ptr<AVAudioFifo, void (*)(AVAudioFifo *)> fifo_{nullptr, nullptr};
  // The pts (encoder time base) of the first sample in the FIFO; none before the first.
  int64_t fifoPts_ = AV_NOPTS_VALUE;
  int64_t lastVideoPts_ = AV_NOPTS_VALUE;
  int64_t origin_ = AV_NOPTS_VALUE; // of the last packet decoded, for the drain at the end
};

} // namespace ziv
