#include "capture/PipeWireInput.h"

#include "binding/AVUtilStubs.h"

namespace ziv {

namespace {

int ReadHeader(AVFormatContext *s) {
  av_log(s, AV_LOG_ERROR, "PipeWire capture is not available in this build\n");
  return AVERROR(ENOSYS);
}

int ReadPacket(AVFormatContext *, AVPacket *) { return AVERROR(EINVAL); }

const AVInputFormat Format = [] {
  AVInputFormat f{};
  f.name = PipeWireFormatName;
  f.long_name = "PipeWire video node";
  f.flags = AVFMT_NOFILE;
  f.read_header = ReadHeader;
  f.read_packet = ReadPacket;
  return f;
}();

} // namespace

const AVInputFormat *PipeWireInputFormat() { return &Format; }

} // namespace ziv
