// The recorder: the tap on the demux thread, the queue, and the writer thread.
#include "player/record/Recorder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

constexpr AVRational Microseconds{1, 1000000};
// The writer thread's niceness (0 is the player's own threads').
constexpr int WriterNiceness = 10;
// How long the writer sleeps on an empty queue before it looks at its file again, ms.
constexpr int IdleWaitMs = 200;

// Raw pictures and sound (what capture devices deliver) are encoded, not copied.
bool IsRaw(AVCodecID id) {
  return id == AV_CODEC_ID_RAWVIDEO || id == AV_CODEC_ID_WRAPPED_AVFRAME ||
         (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT);
}

// A wrapped picture (a capture reader's frame of its own) is an AVFrame inside the packet's
// buffer, and its decoder moves the picture out of that AVFrame: a second reference to the
// same buffer would find it empty, in the view's decoder or in the recording's, whichever
// comes second. The recording gets an AVFrame of its own that references the same picture.
int RefWrappedPicture(AVPacket *copy, const AVPacket *packet) {
  if (!packet->data || packet->size < int(sizeof(AVFrame))) return AVERROR(EINVAL);
  TAVFramePtr own(av_frame_alloc());
  if (!own) return AVERROR(ENOMEM);
  if (int ret = av_frame_ref(own.get(), reinterpret_cast<const AVFrame *>(packet->data)); ret < 0) return ret;
  AVBufferRef *buffer = av_buffer_create(
      reinterpret_cast<uint8_t *>(own.get()), sizeof(AVFrame),
      [](void *, uint8_t *data) {
        AVFrame *frame = reinterpret_cast<AVFrame *>(data);
        av_frame_free(&frame);
      },
      nullptr, 0);
  if (!buffer) return AVERROR(ENOMEM);
  own.release();
  av_buffer_unref(&copy->buf);
  copy->buf = buffer;
  copy->data = buffer->data;
  copy->size = int(buffer->size);
  return 0;
}

// The recording's own options, and what is left for the encoders and the container.
struct TRecordOptions {
  std::string Container, VideoCodec, AudioCodec;
  bool Overwrite = false;
  TDictionary Rest;
};

bool ParseRecordOptions(const std::string &text, TRecordOptions &options, std::string &error) {
  std::vector<std::string> words = SplitArguments(text);
  for (size_t i = 0; i < words.size();) {
    const std::string &name = words[i];
    // The one option without a value, as the libraries' command-line tool has it.
    if (name == OverwriteOption) {
      options.Overwrite = true;
      i += 1;
      continue;
    }
    if (name.size() < 2 || name[0] != '-' || i + 1 >= words.size()) {
      error = StrPrintf(RecordOptionsText, name.c_str());
      return false;
    }
    const std::string &value = words[i + 1];
    std::string key = name.substr(1);
    if (key == "f")
      options.Container = value;
    else if (key == "c:v" || key == "vcodec")
      options.VideoCodec = value;
    else if (key == "c:a" || key == "acodec")
      options.AudioCodec = value;
    else if (key == "c" || key == "codec")
      options.VideoCodec = options.AudioCodec = value;
    else
      av_dict_set(options.Rest.Ref(), key.c_str(), value.c_str(), 0);
    i += 2;
  }
  return true;
}

std::set<std::string> Keys(const AVDictionary *dictionary) {
  std::set<std::string> keys;
  const AVDictionaryEntry *entry = nullptr;
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) keys.insert(entry->key);
  return keys;
}

} // namespace

std::string TRecorder::WriteErrorText(int code) const {
  // The writer gave up on a reader that takes nothing (after a stop, or at a signal).
  if (code == AVERROR_EXIT) return StrPrintf(RecordReaderStalledText, fileName_.c_str());
  return ErrorText("cannot write " + fileName_, code);
}

TRecorder::TRecorder(TFFBaseComponent *sender, TFailed failed)
    : sender_(sender), failed_(std::move(failed)) {}

TRecorder::~TRecorder() { Stop(); }

bool TRecorder::Start(const std::string &fileName, const std::string &optionText,
                      const std::vector<TRecordSource> &sources, const std::string &input,
                      std::string &error) {
  fileName_ = fileName;
  if (!Prepare(optionText, sources, input, error)) {
    writer_.Discard();
    return false;
  }
  {
    std::lock_guard guard(queueLock_);
    accepting_ = true;
  }
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool TRecorder::Prepare(const std::string &optionText, const std::vector<TRecordSource> &sources,
                        const std::string &input, std::string &error) {
  TRecordOptions options;
  if (!ParseRecordOptions(optionText, options, error)) return false;
  if (sources.empty()) {
    error = RecordNothingToRecordText;
    return false;
  }
  if (writer_.Open(fileName_, options.Container, {input, options.Overwrite}, error) < 0) return false;
  const AVOutputFormat *format = writer_.Format();
  // An option is used when any encoder or the container takes it.
  std::set<std::string> unused = Keys(options.Rest.Get());
  auto taken = [&](const AVDictionary *left) {
    std::set<std::string> still = Keys(left);
    for (auto it = unused.begin(); it != unused.end();)
      it = still.count(*it) ? std::next(it) : unused.erase(it);
  };
  for (const TRecordSource &source : sources) {
    auto stream = std::make_unique<TStream>();
    const AVCodecParameters &in = *source.Parameters;
    stream->Source = source.Index;
    stream->Video = in.codec_type == AVMEDIA_TYPE_VIDEO;
    stream->Wrapped = in.codec_id == AV_CODEC_ID_WRAPPED_AVFRAME;
    stream->TimeBase = source.TimeBase;
    stream->ReorderDelay = std::max(in.video_delay, 0);
    const std::string &wanted = stream->Video ? options.VideoCodec : options.AudioCodec;
    bool copy = wanted == "copy" ||
                (wanted.empty() && !IsRaw(in.codec_id) && ContainerHolds(format, in.codec_id));
    AVStream *out = writer_.AddStream();
    if (!out) {
      error = ErrorText("Cannot record", AVERROR(ENOMEM));
      return false;
    }
    stream->Output = out->index;
    std::string kind = stream->Video ? "video " : "audio ";
    if (copy) {
      if (!ContainerHolds(format, in.codec_id)) {
        error = std::string("the container ") + format->name + " cannot hold " + avcodec_get_name(in.codec_id);
        return false;
      }
      const AVCodecParameters *parameters = &in;
      const char *filter = BitstreamFilterFor(in, format);
      if (filter) {
        stream->Bitstream = std::make_unique<TRecordBitstream>();
        std::string why;
        if (stream->Bitstream->Open(filter, in, source.TimeBase, why) < 0) {
          error = "Cannot record " + kind + avcodec_get_name(in.codec_id) + ": " + why;
          return false;
        }
        parameters = stream->Bitstream->Output();
      }
      int ret = avcodec_parameters_copy(out->codecpar, parameters);
      if (ret < 0) {
        error = ErrorText("Cannot record", ret);
        return false;
      }
      out->codecpar->codec_tag = 0;
      out->time_base = source.TimeBase;
      // AVI keeps no times: each picture is one tick of its stream, which must be the rate.
      if (stream->Video && std::strcmp(format->name, "avi") == 0 && source.FrameRate.num > 0)
        out->time_base = av_inv_q(source.FrameRate);
      if (stream->Video) {
        out->avg_frame_rate = source.FrameRate;
        out->sample_aspect_ratio = in.sample_aspect_ratio;
        stream->WaitStartKey = true;
      }
      description_ += (description_.empty() ? "" : ", ") + kind + avcodec_get_name(in.codec_id) + " copied" +
                      (filter ? std::string(" through ") + filter : std::string());
    } else {
      stream->Encoder = std::make_unique<TRecordEncoder>();
      TDictionary encoderOptions;
      av_dict_copy(encoderOptions.Ref(), options.Rest.Get(), 0);
      std::string why;
      if (stream->Encoder->Open(&in, source.TimeBase, source.FrameRate, format,
                                wanted == "copy" ? "" : wanted, encoderOptions.Ref(), why) < 0) {
        error = "Cannot record " + kind + avcodec_get_name(in.codec_id) + ": " + why;
        return false;
      }
      taken(encoderOptions.Get());
      int ret = stream->Encoder->OutputParameters(out->codecpar);
      if (ret < 0) {
        error = ErrorText("Cannot record", ret);
        return false;
      }
      out->time_base = stream->Encoder->TimeBase();
      if (stream->Video) out->avg_frame_rate = source.FrameRate;
      description_ += (description_.empty() ? "" : ", ") + kind + avcodec_get_name(in.codec_id) +
                      " as " + stream->Encoder->EncoderName();
    }
    streams_.push_back(std::move(stream));
  }
  av_dict_copy(muxerOptions_.Ref(), options.Rest.Get(), 0);
  unusedOptions_ = std::move(unused);
  // An address is reached on the writer's thread, where a network that does not answer holds
  // no one else; a file's header is written here, so that what fails says so at once.
  if (!writer_.AddressToOpen() && !WriteHeader(error)) return false;
  return true;
}

bool TRecorder::WriteHeader(std::string &error) {
  if (writer_.AddressToOpen() && writer_.OpenAddress(error) < 0) return false;
  if (writer_.WriteHeader(muxerOptions_.Ref(), error) < 0) return false;
  for (const std::string &name : unusedOptions_)
    if (av_dict_get(muxerOptions_.Get(), name.c_str(), nullptr, 0))
      GetLogger()->LogFmt(sender_, llWarning, RecordOptionUnusedText, name.c_str());
  bytes_ = writer_.BytesWritten();
  return true;
}

void TRecorder::TapPacket(const AVPacket *packet) {
  std::lock_guard guard(queueLock_);
  if (!accepting_) return;
  TStream *stream = nullptr;
  for (auto &s : streams_)
    if (s->Source == packet->stream_index) stream = s.get();
  if (!stream) return;
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  if (stream->Video) {
    if (stream->WaitStartKey) {
      if (!key) return;
      stream->WaitStartKey = false;
    }
    bool copied = !stream->Encoder;
    // Copied pictures cost the writer next to nothing and a file's input is read in bursts
    // ahead of the view: only their bytes are bounded. Pictures to encode are counted too.
    bool full = (!copied && queuedPictures_ >= MaxQueuedPictures) ||
                queuedBytes_ + packet->size > MaxQueuedBytes;
    if (full || (copied && stream->WaitKeyAfterDrop && !key)) {
      // A copied picture stream goes on at its next key picture: what follows a dropped
      // picture cannot be decoded without it.
      if (copied) stream->WaitKeyAfterDrop = true;
      dropped_ += 1;
      if (!toldBehind_) {
        toldBehind_ = true;
        GetLogger()->Log(sender_, llWarning, RecordFallsBehindText);
      }
      return;
    }
    stream->WaitKeyAfterDrop = false;
  } else if (queuedBytes_ + packet->size > 2 * MaxQueuedBytes) {
    droppedSound_ += 1;
    return;
  }
  TAVPacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), packet) < 0) return;
  if (stream->Wrapped && RefWrappedPicture(copy.get(), packet) < 0) return;
  queuedBytes_ += packet->size;
  if (stream->Video && stream->Encoder) queuedPictures_ += 1;
  queue_.push_back({std::move(copy), stream});
  queued_.notify_one();
}

void TRecorder::Run() {
  NameCurrentThread("record_writer");
  // The view comes first: on a busy machine the recording falls behind and drops pictures,
  // rather than taking the time the picture on screen needs.
  ::setpriority(PRIO_PROCESS, ::gettid(), WriterNiceness);
  try {
    if (writer_.AddressToOpen()) {
      std::string error;
      if (!WriteHeader(error)) {
        Fail(error, false);
        return;
      }
    }
    for (;;) {
      TQueued item;
      {
        std::unique_lock guard(queueLock_);
        queued_.wait_for(guard, std::chrono::milliseconds(IdleWaitMs),
                         [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) {
          if (stopping_) break;
        } else {
          item = std::move(queue_.front());
          queue_.pop_front();
          queuedBytes_ -= item.Packet->size;
          if (item.Stream->Video && item.Stream->Encoder) queuedPictures_ -= 1;
        }
      }
      if (item.Packet) {
        int ret = Process(item);
        if (ret < 0) {
          Fail(WriteErrorText(ret));
          return;
        }
      }
      int64_t now = av_gettime_relative();
      if (now - lastFileCheck_ >= FileCheckInterval) {
        lastFileCheck_ = now;
        std::string why;
        if (!writer_.StillThere(why)) {
          Fail(why);
          return;
        }
      }
    }
    Finish();
  } catch (const std::exception &e) {
    Fail(e.what());
  } catch (...) {
    Fail("unknown exception");
  }
}

int TRecorder::Process(TQueued &item) {
  TStream &stream = *item.Stream;
  AVPacket *packet = item.Packet.get();
  if (stream.Encoder || !stream.Video) return ProcessPacket(packet, stream);
  // Copied pictures without a decoding time before any with one: held until the first known
  // time, from which theirs are counted back (see FillDecodingTime).
  if (packet->dts == AV_NOPTS_VALUE && stream.NextDts == AV_NOPTS_VALUE &&
      packet->pts != AV_NOPTS_VALUE) {
    stream.Held.push_back(std::move(item.Packet));
    return 0;
  }
  if (packet->dts != AV_NOPTS_VALUE && !stream.Held.empty()) {
    int64_t dts = packet->dts;
    for (auto held = stream.Held.rbegin(); held != stream.Held.rend(); ++held) {
      dts -= (*held)->duration > 0 ? (*held)->duration : std::max<int64_t>(packet->duration, 1);
      (*held)->dts = std::min(dts, (*held)->pts);
    }
    if (int ret = ProcessHeld(stream); ret < 0) return ret;
  }
  FillDecodingTime(packet, stream);
  return ProcessPacket(packet, stream);
}

int TRecorder::ProcessHeld(TStream &stream) {
  std::vector<TAVPacketPtr> held = std::move(stream.Held);
  stream.Held.clear();
  for (TAVPacketPtr &packet : held) {
    FillDecodingTime(packet.get(), stream);
    if (int ret = ProcessPacket(packet.get(), stream); ret < 0) return ret;
  }
  return 0;
}

int TRecorder::ProcessPacket(AVPacket *packet, TStream &stream) {
  int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (ts == AV_NOPTS_VALUE) return 0;
  if (origin_ == AV_NOPTS_VALUE) origin_ = av_rescale_q(ts, stream.TimeBase, Microseconds);
  if (stream.Encoder)
    return stream.Encoder->Encode(packet, origin_,
                                  [this, &stream](AVPacket *out) { return WriteOut(out, stream); });
  int64_t shift = av_rescale_q(origin_, Microseconds, stream.TimeBase);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
  // Before the recording's first moment, or back in time (a seek of the input): not kept.
  int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (start < 0) return 0;
  if (packet->dts != AV_NOPTS_VALUE && stream.LastDts != AV_NOPTS_VALUE && packet->dts < stream.LastDts)
    return 0;
  packet->time_base = stream.TimeBase;
  if (stream.Bitstream)
    return stream.Bitstream->Filter(packet, [this, &stream](AVPacket *out) { return WriteOut(out, stream); });
  return WriteOut(packet, stream);
}

// A demuxer may leave out the decoding time of the first pictures of a stream with
// B-pictures (Matroska keeps presentation times only, and the first are read before the
// reordering is known). The muxer's own guess for them then runs backwards against the ones
// that follow, and the write fails. Such pictures at the start are held until a picture with
// a decoding time comes and counted back from it (Process); one missing later gets the time
// the previous picture leads to; and one that never met a known time, its presentation time
// less the pictures the codec holds back for reordering.
void TRecorder::FillDecodingTime(AVPacket *packet, TStream &stream) {
  if (!stream.Video) return;
  if (packet->dts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->duration > 0) {
    packet->dts = stream.NextDts != AV_NOPTS_VALUE
                      ? stream.NextDts
                      : packet->pts - int64_t(stream.ReorderDelay) * packet->duration;
    if (packet->dts > packet->pts) packet->dts = packet->pts;
  }
  if (packet->dts != AV_NOPTS_VALUE && packet->duration > 0) stream.NextDts = packet->dts + packet->duration;
}

int TRecorder::WriteOut(AVPacket *packet, TStream &stream) {
  int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  int64_t end = av_rescale_q(pts + std::max<int64_t>(packet->duration, 0), packet->time_base, Microseconds);
  if (packet->dts != AV_NOPTS_VALUE) stream.LastDts = av_rescale_q(packet->dts, packet->time_base, stream.TimeBase);
  bool video = stream.Video;
  int ret = writer_.Write(packet, stream.Output);
  if (ret < 0) return ret;
  if (end > duration_) duration_ = end;
  stream.Packets += 1;
  if (video) pictures_ += 1;
  bytes_ = writer_.BytesWritten();
  return 0;
}

void TRecorder::Fail(const std::string &why, bool started) {
  {
    std::lock_guard guard(queueLock_);
    accepting_ = false;
    queue_.clear();
    queuedBytes_ = 0;
    queuedPictures_ = 0;
  }
  failedWrite_ = true;
  std::string ignored;
  if (started) {
    writer_.Close(false, ignored);
  } else {
    writer_.Discard();
  }
  running_ = false;
  std::string line = started ? StrPrintf(RecordFailedText, fileName_.c_str(), why.c_str()) : why;
  {
    std::lock_guard guard(failureLock_);
    failure_ = line;
  }
  GetLogger()->Log(sender_, llError, line);
  if (failed_) failed_(line);
}

void TRecorder::Finish() {
  int ret = 0;
  // Pictures still held never met a known decoding time: theirs are guessed from the
  // reordering the codec declared.
  for (auto &stream : streams_)
    if (ret >= 0 && !stream->Held.empty()) ret = ProcessHeld(*stream);
  for (auto &stream : streams_) {
    TStream &s = *stream;
    auto emit = [this, &s](AVPacket *out) { return WriteOut(out, s); };
    if (ret >= 0 && s.Encoder) ret = s.Encoder->Flush(emit);
    if (ret >= 0 && s.Bitstream) ret = s.Bitstream->Flush(emit);
    if (ret < 0) break;
  }
  std::string error;
  bool everyStream = std::all_of(streams_.begin(), streams_.end(), [](const auto &s) { return s->Packets > 0; });
  if (ret >= 0 && !everyStream) {
    // A Matroska file with a stream that never got a packet cannot even be opened (the
    // libraries' muxer writes a broken index then): no file is better than a broken one.
    writer_.Discard();
    empty_ = true;
    bytes_ = 0;
  } else if (ret >= 0) {
    ret = writer_.Close(true, error);
    bytes_ = writer_.BytesWritten();
    completed_ = true;
  } else {
    error = WriteErrorText(ret);
  }
  if (ret < 0) {
    Fail(error);
    return;
  }
  running_ = false;
}

bool TRecorder::Stop() {
  if (!thread_.joinable()) return false;
  {
    std::lock_guard guard(queueLock_);
    accepting_ = false;
    stopping_ = true;
  }
  // What is queued still goes out, but a reader that takes nothing does not hold the stop.
  writer_.GiveUpSoon();
  queued_.notify_one();
  thread_.join();
  int64_t lostSound;
  {
    std::lock_guard guard(queueLock_);
    lostSound = droppedSound_;
  }
  if (lostSound > 0)
    GetLogger()->LogFmt(sender_, llWarning, RecordSoundDroppedText, static_cast<long long>(lostSound));
  if (failedWrite_) return false;
  if (empty_) {
    std::string line = StrPrintf(RecordEmptyText, fileName_.c_str());
    GetLogger()->Log(sender_, llWarning, line);
    std::lock_guard guard(failureLock_);
    failure_ = line;
    return true;
  }
  TRecordFigures f = Figures();
  GetLogger()->LogFmt(sender_, llInfo, RecordStoppedText, fileName_.c_str(), double(f.Duration) / 1e6,
                      static_cast<long long>(f.Pictures), static_cast<long long>(f.DroppedPictures),
                      static_cast<long long>(f.BytesWritten));
  return true;
}

TRecordFigures TRecorder::Figures() const {
  return {duration_.load(), pictures_.load(), dropped_.load(), bytes_.load(), completed_.load()};
}

std::string TRecorder::Failure() const {
  std::lock_guard guard(failureLock_);
  return failure_;
}

} // namespace ziv
