#include "capture/CaptureReader.h"

#include "binding/AVUtilStubs.h"
#include "binding/MyUtils.h"
#include "capture/PipeWireInput.h"

namespace ziv {

namespace {
constexpr AVRational Microseconds{1, 1000000};
// How far in the past a first packet's time may lie and still be taken for a wall-clock
// time: a device that delivers a second late is no live device.
constexpr int64_t WallClockStampTolerance = 1000000;
constexpr const char *SoundServerGoneText = "the sound server went away or dropped the source";

std::string ErrorString(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}
} // namespace

const AVInputFormat *DeviceInputFormat(const std::string &name) {
  if (name == PipeWireFormatName) return PipeWireInputFormat();
  return av_find_input_format(name.c_str());
}

void TCaptureQueue::Push(TPacketPtr packet, size_t bytes) {
  {
    std::lock_guard guard(lock_);
    // The newest packet always stays, however large: it is the one worth showing.
    while (!packets_.empty() && (packets_.size() >= MaxPackets || bytes_ + bytes > MaxBytes)) {
      bytes_ -= packets_.front().second;
      packets_.pop_front();
      ++dropped_;
    }
    bytes_ += bytes;
    packets_.emplace_back(std::move(packet), bytes);
  }
  ready_.notify_one();
}

bool TCaptureQueue::Pop(TPacketPtr &packet, int milliseconds) {
  std::unique_lock guard(lock_);
  ready_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                  [this] { return !packets_.empty() || endedReaders_ > 0; });
  if (packets_.empty()) return false;
  packet = std::move(packets_.front().first);
  bytes_ -= packets_.front().second;
  packets_.pop_front();
  return true;
}

void TCaptureQueue::ReaderEnded(int code) {
  {
    std::lock_guard guard(lock_);
    ++endedReaders_;
    lastEndCode_ = code;
  }
  ready_.notify_all();
}

int TCaptureQueue::EndedReaders() const {
  std::lock_guard guard(lock_);
  return endedReaders_;
}

int TCaptureQueue::LastEndCode() const {
  std::lock_guard guard(lock_);
  return lastEndCode_;
}

size_t TCaptureQueue::Dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

TCaptureReader::TCaptureReader(const TCaptureDevice &device, AVFormatContext *owner,
                               TCaptureQueue &queue, const std::atomic<bool> &closing)
    : device_(device), owner_(owner), queue_(queue), closing_(closing) {}

TCaptureReader::~TCaptureReader() {
  Stop();
  if (context_) avformat_close_input(&context_);
}

int TCaptureReader::Interrupt(void *opaque) {
  auto *reader = static_cast<TCaptureReader *>(opaque);
  if (reader->closing_) return 1;
  const AVIOInterruptCB &owner = reader->ownerInterrupt_;
  return reader->opening_ && owner.callback ? owner.callback(owner.opaque) : 0;
}

int TCaptureReader::Open(AVDictionary **options, const AVIOInterruptCB &interrupt) {
  const char *kind = device_.Category == ccVideo ? "video" : "audio";
  const AVInputFormat *format = DeviceInputFormat(device_.Format);
  if (!format) {
    av_log(owner_, AV_LOG_ERROR, "Cannot open %s device \"%s\": input format %s not available\n",
           kind, device_.Shown().c_str(), device_.Format.c_str());
    return AVERROR_DEMUXER_NOT_FOUND;
  }
  context_ = avformat_alloc_context();
  if (!context_) return AVERROR(ENOMEM);
  ownerInterrupt_ = interrupt;
  context_->interrupt_callback = {Interrupt, this};
  // A camera that stops delivering would block its read for good; polled reads let Stop in.
  if (device_.Format == "video4linux2") context_->flags |= AVFMT_FLAG_NONBLOCK;
  opening_ = true;
  int ret = avformat_open_input(&context_, device_.Url.c_str(), format, options);
  opening_ = false;
  if (ret < 0) {
    av_log(owner_, AV_LOG_ERROR, "Cannot open %s device \"%s\" (%s %s): %s\n", kind,
           device_.Shown().c_str(), device_.Format.c_str(), device_.Url.c_str(),
           ErrorString(ret).c_str());
    return ret; // avformat_open_input freed the context
  }
  AVMediaType wanted = device_.Category == ccVideo ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    if (context_->streams[i]->codecpar->codec_type == wanted) {
      deviceStream_ = int(i);
      break;
    }
  }
  if (deviceStream_ < 0) {
    av_log(owner_, AV_LOG_ERROR, "Capture device \"%s\" delivers no %s stream\n",
           device_.Shown().c_str(), kind);
    return AVERROR_STREAM_NOT_FOUND;
  }
  AVStream *source = context_->streams[deviceStream_];
  AVStream *stream = avformat_new_stream(owner_, nullptr);
  if (!stream) return AVERROR(ENOMEM);
  ret = avcodec_parameters_copy(stream->codecpar, source->codecpar);
  if (ret < 0) return ret;
  // Wall-clock microseconds need all 64 bits: the default 33 would "correct" them as wraps.
  stream->time_base = Microseconds;
  stream->pts_wrap_bits = 64;
  // A generator states its rate only as its time base (1/30); the wall-clock time base of
  // this input no longer tells it, and guessing it from a few packets gives nonsense.
  AVRational rate = source->avg_frame_rate;
  if (rate.num <= 0 && device_.Category == ccVideo && source->time_base.num == 1 &&
      source->time_base.den > 0 && source->time_base.den <= 1000)
    rate = {source->time_base.den, 1};
  stream->avg_frame_rate = rate;
  stream->r_frame_rate = source->r_frame_rate.num > 0 ? source->r_frame_rate : rate;
  deviceTimeBase_ = source->time_base;
  wrappedFrames_ = source->codecpar->codec_id == AV_CODEC_ID_WRAPPED_AVFRAME;
  ownerStream_ = stream->index;
  return 0;
}

void TCaptureReader::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TCaptureReader::Stop() {
  if (thread_.joinable()) thread_.join();
}

void TCaptureReader::Retime(AVPacket *packet) {
  int64_t now = av_gettime();
  int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  int64_t deviceTime = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                             : av_rescale_q(pts, deviceTimeBase_, Microseconds);
  // Each device keeps its own pacing. A device that stamps its packets with the wall clock
  // (the screen, the sound server) already says when it captured them, and keeps its times.
  // Another's first packet is anchored at the moment it arrived, which puts all devices of
  // the input on the wall clock. Anchoring a wall-clock device at arrival instead would date
  // every packet as late as the first one was delivered, and a picture that is shown at its
  // capture time would be held back by as much, for the whole capture.
  if (deviceTime == AV_NOPTS_VALUE) {
    deviceTime = now - offset_;
  } else if (!anchored_) {
    bool wallClock = deviceTime <= now && now - deviceTime < WallClockStampTolerance;
    offset_ = wallClock ? 0 : now - deviceTime;
    anchored_ = true;
  }
  packet->pts = packet->dts = deviceTime + offset_;
  if (packet->duration > 0) packet->duration = av_rescale_q(packet->duration, deviceTimeBase_, Microseconds);
  packet->time_base = Microseconds;
  packet->stream_index = ownerStream_;
  packet->pos = -1;
}

size_t TCaptureReader::HeldBytes(const AVPacket *packet) const {
  if (!wrappedFrames_ || size_t(packet->size) < sizeof(AVFrame)) return size_t(packet->size);
  const auto *frame = reinterpret_cast<const AVFrame *>(packet->data);
  size_t bytes = 0;
  for (const AVBufferRef *buffer : frame->buf)
    if (buffer) bytes += buffer->size;
  return bytes;
}

void TCaptureReader::Run() {
  NameCurrentThread(device_.Category == ccVideo ? "capture_video" : "capture_audio");
  int code = 0;
  while (!closing_) {
    TPacketPtr packet(av_packet_alloc());
    if (!packet) {
      code = AVERROR(ENOMEM);
      break;
    }
    int ret = av_read_frame(context_, packet.get());
    if (ret == AVERROR(EAGAIN)) {
      av_usleep(2000);
      continue;
    }
    if (ret < 0) {
      code = ret;
      if (closing_) break;
      // The sound server's reader has only this code for a connection or a source that is
      // gone: the bare library text would not tell the user what happened.
      if (device_.Format == "pulse" && ret == AVERROR_EXTERNAL)
        av_log(owner_, AV_LOG_ERROR, "Capture device \"%s\" stopped: %s (%s)\n", device_.Shown().c_str(),
               SoundServerGoneText, ErrorString(ret).c_str());
      else
        av_log(owner_, AV_LOG_ERROR, "Capture device \"%s\" stopped: %s\n", device_.Shown().c_str(),
               ErrorString(ret).c_str());
      break;
    }
    if (packet->stream_index != deviceStream_) continue;
    Retime(packet.get());
    size_t bytes = HeldBytes(packet.get());
    queue_.Push(std::move(packet), bytes);
  }
  queue_.ReaderEnded(code);
}

} // namespace ziv
