// The player's recording operations: the start on the playing session's streams, the stop,
// the figures, and the delivery of the recording's notices to the host.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "binding/MyUtils.h"
#include "player/FFPlay.h"
#include "player/engine/PlaySession.h"
#include "player/record/RecordBitstream.h"

namespace ziv {

namespace {

// The played stream as the recorder needs it: its parameters are copied, since the session's
// own may change while the recording runs. A live input read only briefly before it plays may
// not know the size of its pictures; the containers need one, and the pictures shown give it.
bool AddSource(std::vector<TRecordSource> &sources, AVStream *stream, int shownWidth = 0,
               int shownHeight = 0) {
  if (!stream || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) return true;
  TRecordSource source;
  source.Index = stream->index;
  source.Parameters.reset(avcodec_parameters_alloc(), [](AVCodecParameters *p) {
    avcodec_parameters_free(&p);
  });
  if (!source.Parameters || avcodec_parameters_copy(source.Parameters.get(), stream->codecpar) < 0)
    return false;
  AVCodecParameters &copied = *source.Parameters;
  if (copied.codec_type == AVMEDIA_TYPE_VIDEO && (copied.width <= 0 || copied.height <= 0)) {
    copied.width = shownWidth;
    copied.height = shownHeight;
  }
  source.TimeBase = stream->time_base;
  source.FrameRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  sources.push_back(std::move(source));
  return true;
}

// The parameter sets a container keeps in its header for a copied picture stream, read from
// the key picture the recording begins with when the stream's information holds none: a live
// input read only briefly before it plays (its key picture left for the decoder) has none.
void TakeParameterSets(TRecordSource &source, const std::vector<TAVPacketPtr> &preroll) {
  AVCodecParameters &p = *source.Parameters;
  if (p.codec_type != AVMEDIA_TYPE_VIDEO || p.extradata_size > 0) return;
  for (const TAVPacketPtr &packet : preroll) {
    if (packet->stream_index != source.Index || !(packet->flags & AV_PKT_FLAG_KEY)) continue;
    TRecordBitstream extract;
    std::string why;
    TAVPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet.get()) < 0 ||
        extract.Open("extract_extradata", p, source.TimeBase, why) < 0)
      return;
    extract.Filter(copy.get(), [&p](AVPacket *out) {
      size_t size = 0;
      const uint8_t *sets = av_packet_get_side_data(out, AV_PKT_DATA_NEW_EXTRADATA, &size);
      if (!sets || size == 0 || p.extradata_size > 0) return 0;
      p.extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!p.extradata) return 0;
      std::copy_n(sets, size, p.extradata);
      p.extradata_size = int(size);
      return 0;
    });
    return;
  }
}

} // namespace

bool TCustomPlayer::StartRecording(const std::string &fileName, const std::string &options) {
  std::lock_guard control(recordControl_);
  std::shared_ptr<TRecorder> running;
  {
    std::lock_guard guard(recorderLock_);
    running = recorder_;
  }
  if (running && running->Running()) {
    ReportError(StrPrintf(AlreadyRecordingText, running->FileName().c_str()), true);
    return false;
  }
  std::vector<TRecordSource> sources;
  bool copied = true;
  // The input's name: a recording never writes onto the file it plays.
  std::string input;
  uint64_t generation = InspectSession([&](TPlaySession &session) {
    copied = AddSource(sources, session.VideoSt, Video.LastPictureWidth, Video.LastPictureHeight) &&
             AddSource(sources, session.AudioSt);
    input = session.FileNameForLibrary;
  });
  if (generation == 0) {
    ReportError(NothingToRecordText, true);
    return false;
  }
  if (!copied) {
    ReportError(ErrorText("Cannot record", AVERROR(ENOMEM)), true);
    return false;
  }
  // The key picture is read under the tap's lock, which no tap is handed here (none runs).
  std::vector<TAVPacketPtr> keyPicture;
  AttachPacketTap(nullptr, generation, [&keyPicture](TPlaySession &session) {
    keyPicture = session.Preroll.Packets(session);
  });
  for (TRecordSource &source : sources) TakeParameterSets(source, keyPicture);
  auto recorder = std::make_shared<TRecorder>(this, [this](const std::string &line) {
    {
      std::lock_guard guard(recordFailuresLock_);
      recordFailures_.push_back(line);
    }
    PostNotification({nkRecord, rnFailed, 0});
  });
  std::string error;
  if (!recorder->Start(fileName, options, sources, input, error)) {
    ReportError(error, true);
    return false;
  }
  // The recording begins with what is seen: a copied picture stream from the key picture the
  // view's picture is decoded from (the session's preroll); without one, what is queued and
  // not yet decoded, since a file's input is read ahead of the view.
  auto queued = [&recorder](TPlaySession &session) {
    std::vector<TAVPacketPtr> preroll = session.Preroll.Packets(session);
    if (!preroll.empty()) {
      for (TAVPacketPtr &packet : preroll) recorder->TapPacket(packet.get());
      return;
    }
    std::vector<std::pair<int64_t, TAVPacketPtr>> packets;
    auto take = [&](TPacketQueue &queue, AVStream *stream) {
      if (!stream) return;
      PacketQueueVisit(queue, [&](const AVPacket *packet) {
        if (!packet->data && packet->size == 0) return; // a decoder's drain mark
        TAVPacketPtr copy(av_packet_alloc());
        if (!copy || av_packet_ref(copy.get(), packet) < 0) return;
        int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        ts = ts == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(ts, stream->time_base, {1, 1000000});
        packets.emplace_back(ts, std::move(copy));
      });
    };
    take(session.VideoPackets, session.VideoSt);
    take(session.AudioPackets, session.AudioSt);
    std::stable_sort(packets.begin(), packets.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &entry : packets) recorder->TapPacket(entry.second.get());
  };
  if (!AttachPacketTap(recorder.get(), generation, queued)) {
    recorder->Stop();
    ReportError(PlaybackEndedBeforeRecordingText, true);
    return false;
  }
  {
    std::lock_guard guard(recorderLock_);
    recorder_ = recorder;
  }
  GetLogger()->LogFmt(this, llInfo, RecordStartedText, fileName.c_str(), recorder->Description().c_str());
  PostNotification({nkRecord, rnStarted, 0});
  return true;
}

void TCustomPlayer::StopRecording() {
  std::lock_guard control(recordControl_);
  std::shared_ptr<TRecorder> recorder;
  {
    std::lock_guard guard(recorderLock_);
    recorder = recorder_;
  }
  if (!recorder) return;
  // No packet reaches the recorder from here on; then what it queued is written.
  DetachPacketTap(recorder.get());
  bool ranToHere = recorder->Running();
  if (recorder->Stop() && ranToHere) PostNotification({nkRecord, rnStopped, 0});
}

bool TCustomPlayer::Recording() const {
  std::lock_guard guard(recorderLock_);
  return recorder_ && recorder_->Running();
}

TRecordFigures TCustomPlayer::RecordFigures() const {
  std::lock_guard guard(recorderLock_);
  return recorder_ ? recorder_->Figures() : TRecordFigures{};
}

std::string TCustomPlayer::RecordFailure() const {
  std::lock_guard guard(recorderLock_);
  return recorder_ ? recorder_->Failure() : std::string();
}

void TCustomPlayer::SessionClosing() { StopRecording(); }

void TCustomPlayer::DoRecordNotice() {
  switch (EventRecordNotice.load()) {
  case rnStarted:
    if (TNotifyEvent handler = OnRecordStarted.Get()) handler(this);
    break;
  case rnStopped:
    if (TNotifyEvent handler = OnRecordStopped.Get()) handler(this);
    break;
  case rnFailed: {
    std::string text;
    {
      std::lock_guard guard(recordFailuresLock_);
      if (!recordFailures_.empty()) {
        text = std::move(recordFailures_.front());
        recordFailures_.pop_front();
      }
    }
    if (TRecordFailedEvent handler = OnRecordFailed.Get()) handler(this, text);
    break;
  }
  }
}

} // namespace ziv
