#pragma once
// A copied stream on its way into a container that wants its packets in another form: H.264
// and HEVC as the MP4 family stores them (lengths before each unit, the parameter sets in the
// header) become the start-code form that AVI and MPEG-TS carry, and AAC with ADTS headers
// (from MPEG-TS) gets the header the MP4 family and Matroska keep once.
#include <functional>
#include <memory>
#include <string>

#include "player/engine/EngineHandles.h"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace ziv {

// The libraries' filter a copied stream of `input` needs for a container of `format`; null
// when it goes in as it is.
const char *BitstreamFilterFor(const AVCodecParameters &input, const AVOutputFormat *format);

class TRecordBitstream {
public:
  using TEmit = std::function<int(AVPacket *packet)>;
  // 0, or a negative code with `error`.
  int Open(const char *name, const AVCodecParameters &input, AVRational timeBase, std::string &error);
  // What the packets are after the filter, for the output stream.
  const AVCodecParameters *Output() const { return filter_->par_out; }
  // One packet (its content is taken); what comes out goes to emit, stamped in the time base.
  int Filter(AVPacket *packet, const TEmit &emit);
  int Flush(const TEmit &emit);

private:
  int Drain(const TEmit &emit);
  struct TDeleter {
    void operator()(AVBSFContext *c) const;
  };
  std::unique_ptr<AVBSFContext, TDeleter> filter_;
  TAVPacketPtr out_;
};

} // namespace ziv
