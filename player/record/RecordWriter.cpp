// The container side of a recording.
#include "player/record/RecordWriter.h"

#include <cstring>

#include "binding/MyUtils.h"
#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

// Packets of one stream wait at most this long (microseconds) for the other's before they are
// written anyway: what waits is lost when the program dies.
constexpr int64_t MaxInterleaveDelay = 1000000;

// The dot counts only in the last part of the path, with something on both sides of it. In
// "/a.b/clip" the last dot (2) lies before the last slash (4), in "/rec/.clip" the dot (5)
// directly follows the slash (4), and in "clip." nothing follows: none has an extension.
bool HasExtension(const std::string &fileName) {
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) &&
         dot + 1 < fileName.size();
}

} // namespace

void TRecordWriter::TOutputDeleter::operator()(AVFormatContext *c) const {
  // A byte stream of the recording's own file belongs to that file.
  if (c->pb && !(c->oformat->flags & AVFMT_NOFILE) && !(c->flags & AVFMT_FLAG_CUSTOM_IO))
    avio_closep(&c->pb);
  avformat_free_context(c);
}

// The libraries poll this during blocking I/O. A 1 makes the call fail with AVERROR_EXIT, which
// TRecorder reports as a stalled reader.
int TRecordWriter::Interrupted(void *opaque) {
  return static_cast<TRecordWriter *>(opaque)->file_.GivingUp() ? 1 : 0;
}

TRecordWriter::~TRecordWriter() = default;

bool TRecordWriter::IsMatroska() const {
  return std::strstr(context_->oformat->name, "matroska") != nullptr;
}

int TRecordWriter::Open(const std::string &fileName, const std::string &formatName,
                        const TRecordSafety &safety, std::string &error) {
  fileName_ = fileName;
  const AVOutputFormat *format;
  if (!formatName.empty()) {
    format = av_guess_format(formatName.c_str(), nullptr, nullptr);
    if (!format) {
      error = StrPrintf(UnknownContainerText, formatName.c_str());
      return AVERROR_MUXER_NOT_FOUND;
    }
  } else if (!HasExtension(fileName)) {
    format = av_guess_format(DefaultRecordContainer, nullptr, nullptr);
  } else {
    format = av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!format) {
      error = StrPrintf(NoContainerForNameText, fileName.c_str());
      return AVERROR_MUXER_NOT_FOUND;
    }
  }
  // Only the default container can still be null here; the other branches have already returned.
  if (!format) {
    error = StrPrintf(UnknownContainerText, DefaultRecordContainer);
    return AVERROR_MUXER_NOT_FOUND;
  }
  AVFormatContext *context = nullptr;
  int ret = avformat_alloc_output_context2(&context, format, nullptr, fileName.c_str());
  if (ret < 0 || !context) {
    error = ErrorText(StrPrintf(CannotOpenRecordingText, fileName.c_str()), ret < 0 ? ret : AVERROR(ENOMEM));
    return ret < 0 ? ret : AVERROR(ENOMEM);
  }
  context_.reset(context);
  context->max_interleave_delta = MaxInterleaveDelay;
  if (IsMatroska()) {
    // Each cluster reaches the file when it is complete, not when the buffer happens to fill.
    av_opt_set_int(context->priv_data, "cluster_time_limit", ClusterMilliseconds, 0);
    context->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  }
  if (format->flags & AVFMT_NOFILE) return 0;
  // A plain path stays a path even when it holds a colon; an address with a scheme is one.
  if (fileName.find("://") != std::string::npos && fileName.rfind("file:", 0) != 0) {
    addressToOpen_ = true;
    return 0;
  }
  ret = file_.Open(PathOfFileName(fileName), safety, error);
  if (ret < 0) return ret;
  // Set only after the open succeeded, so a Discard after a refused open removes nothing.
  ownFile_ = true;
  context->pb = file_.Io();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  return 0;
}

int TRecordWriter::OpenAddress(std::string &error) {
  // Cleared before the attempt, so the address is tried once, whatever comes of it.
  addressToOpen_ = false;
  file_.Progressed();
  AVIOInterruptCB interrupt{Interrupted, this};
  context_->interrupt_callback = interrupt;
  int ret = avio_open2(&context_->pb, fileName_.c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr);
  if (ret < 0) error = ErrorText(StrPrintf(CannotOpenRecordingText, fileName_.c_str()), ret);
  return ret;
}

AVStream *TRecordWriter::AddStream() { return avformat_new_stream(context_.get(), nullptr); }

int TRecordWriter::WriteHeader(AVDictionary **options, std::string &error) {
  int ret = avformat_write_header(context_.get(), options);
  if (ret < 0) {
    error = ErrorText(StrPrintf(CannotOpenRecordingText, fileName_.c_str()), ret);
    return ret;
  }
  headerWritten_ = true;
  // Seeking by 0 only asks for the position, which includes bytes still in the buffer.
  if (context_->pb) bytesWritten_ = avio_seek(context_->pb, 0, SEEK_CUR);
  return 0;
}

int TRecordWriter::Write(AVPacket *packet, int index) {
  AVStream *stream = context_->streams[index];
  // The muxer may have replaced the stream's time base while writing the header, so the times are
  // converted here: 40000 in 1/1000000 becomes 40 in 1/1000. This must precede the next line,
  // which overwrites the packet's old base.
  av_packet_rescale_ts(packet, packet->time_base, stream->time_base);
  packet->time_base = stream->time_base;
  packet->stream_index = index;
  packet->pos = -1;
  // The packet comes back blank even on failure, so a caller must read its times beforehand.
  int ret = av_interleaved_write_frame(context_.get(), packet);
  if (ret >= 0 && !ownFile_) file_.Progressed();
  if (context_->pb) {
    int64_t position = avio_seek(context_->pb, 0, SEEK_CUR);
    // A muxer that seeks back, or a negative error code, does not lower the count.
    if (position > bytesWritten_) bytesWritten_ = position;
  }
  return ret;
}

int TRecordWriter::Close(bool complete, std::string &error) {
  if (!context_) return 0;
  int ret = 0;
  if (complete && headerWritten_) {
    // This also writes the packets still waiting to be interleaved; without it they are lost.
    ret = av_write_trailer(context_.get());
    if (ret < 0) error = ErrorText("Cannot finish " + fileName_, ret);
    if (context_->pb) {
      // The size, not the position, because a trailer may end after seeking back to patch the
      // header. A stream that cannot tell its size keeps the earlier count.
      int64_t position = avio_size(context_->pb);
      if (position > 0) bytesWritten_ = position;
    }
  }
  if (ownFile_) {
    // Detached first, because file_ owns the byte stream and the context outlives it by a few
    // lines.
    context_->pb = nullptr;
    int closed = file_.Close();
    // An earlier trailer error takes precedence over the closing one.
    if (closed < 0 && ret >= 0) {
      ret = closed;
      error = ErrorText("Cannot finish " + fileName_, closed);
    }
  } else if (context_->pb && !(context_->oformat->flags & AVFMT_NOFILE)) {
    int closed = avio_closep(&context_->pb);
    if (closed < 0 && ret >= 0) {
      ret = closed;
      error = ErrorText("Cannot finish " + fileName_, closed);
    }
  }
  context_.reset();
  return ret;
}

void TRecordWriter::Discard() {
  // The context goes first, as it refers to the file's byte stream.
  context_.reset();
  if (ownFile_) file_.RemoveIfOwn();
  ownFile_ = false;
}

bool TRecordWriter::StillThere(std::string &why) const {
  // Only a regular file opened here can vanish; addresses, pipes and devices pass.
  if (!ownFile_ || !file_.IsRegular() || file_.StillThere()) return true;
  why = FileVanishedText;
  return false;
}

} // namespace ziv
