// The bitstream filters of copied streams.
#include "player/record/RecordBitstream.h"

#include <cstring>

#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

// Containers that keep H.264/HEVC parameter sets and AAC's configuration in their header.
constexpr const char *HeaderContainers[] = {"mp4", "mov", "matroska", "webm", "flv", "nut",
                                            "3gp", "3g2", "ipod", "ismv", "f4v", "psp"};

bool KeepsHeader(const AVOutputFormat *format) {
  for (const char *name : HeaderContainers)
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

} // namespace

const char *BitstreamFilterFor(const AVCodecParameters &input, const AVOutputFormat *format) {
  bool header = KeepsHeader(format);
  // The MP4 form of H.264 and HEVC begins its header with version 1, start codes with 0.
  bool lengthPrefixed = input.extradata_size > 0 && input.extradata[0] == 1;
  if (!header && lengthPrefixed) {
    if (input.codec_id == AV_CODEC_ID_H264) return "h264_mp4toannexb";
    if (input.codec_id == AV_CODEC_ID_HEVC) return "hevc_mp4toannexb";
  }
  // ADTS sound carries its configuration in each packet and none in the stream's header.
  if (header && input.codec_id == AV_CODEC_ID_AAC && input.extradata_size == 0) return "aac_adtstoasc";
  return nullptr;
}

void TRecordBitstream::TDeleter::operator()(AVBSFContext *c) const { av_bsf_free(&c); }

int TRecordBitstream::Open(const char *name, const AVCodecParameters &input, AVRational timeBase,
                           std::string &error) {
  const AVBitStreamFilter *kind = av_bsf_get_by_name(name);
  if (!kind) {
    error = std::string("the libraries have no bitstream filter ") + name;
    return AVERROR_BSF_NOT_FOUND;
  }
  AVBSFContext *context = nullptr;
  int ret = av_bsf_alloc(kind, &context);
  filter_.reset(context);
  out_.reset(av_packet_alloc());
  if (ret >= 0 && !out_) ret = AVERROR(ENOMEM);
  if (ret >= 0) ret = avcodec_parameters_copy(context->par_in, &input);
  if (ret >= 0) {
    context->time_base_in = timeBase;
    ret = av_bsf_init(context);
  }
  if (ret < 0) error = ErrorText(std::string("cannot set up the bitstream filter ") + name, ret);
  return ret;
}

int TRecordBitstream::Filter(AVPacket *packet, const TEmit &emit) {
  int ret = av_bsf_send_packet(filter_.get(), packet);
  // A packet the filter cannot read costs itself, not the recording.
  if (ret == AVERROR_INVALIDDATA) return 0;
  if (ret < 0) return ret;
  return Drain(emit);
}

int TRecordBitstream::Flush(const TEmit &emit) {
  int ret = av_bsf_send_packet(filter_.get(), nullptr);
  if (ret < 0 && ret != AVERROR_EOF) return ret;
  return Drain(emit);
}

int TRecordBitstream::Drain(const TEmit &emit) {
  for (;;) {
    int ret = av_bsf_receive_packet(filter_.get(), out_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    out_->time_base = filter_->time_base_out;
    ret = emit(out_.get());
    av_packet_unref(out_.get());
    if (ret < 0) return ret;
  }
}

} // namespace ziv
