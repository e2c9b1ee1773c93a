#pragma once
// The recorder: taps the packets of the playing input on the demux thread and writes them to
// a file on a thread of its own, behind a bounded queue, so that writing never holds up the
// view. Streams the container can hold as they are are copied packet for packet; raw pictures
// and sound (a capture device's) are encoded. When the writer falls behind, pictures are
// dropped at the tap and counted; sound is kept. The timestamps are the input's own: for a
// capture input that is the wall clock the view runs on, so sound and picture stay in step.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binding/FFBaseComponent.h"
#include "player/engine/EngineHandles.h"
#include "options/FFmpegOpt.h"
#include "player/engine/PacketTap.h"
#include "player/record/RecordBitstream.h"
#include "player/record/RecordEncoder.h"
#include "player/record/RecordWriter.h"

namespace ziv {

inline constexpr const char *RecordStartedText = "Recording to %s: %s";
inline constexpr const char *RecordStoppedText =
    "Recording to %s stopped: %.1f s, %lld pictures (%lld dropped), %lld bytes";
inline constexpr const char *RecordFailedText =
    "Recording to %s stopped: %s; the file keeps what was written before";
inline constexpr const char *RecordEmptyText =
    "Recording to %s stopped before each of its streams had something recorded: no file was kept";
inline constexpr const char *RecordReaderStalledText =
    "cannot write %s: what it goes to took nothing for too long (a stalled pipe or peer)";
inline constexpr const char *RecordFallsBehindText =
    "Recording falls behind the input: pictures are dropped";
inline constexpr const char *RecordSoundDroppedText =
    "Recording falls far behind the input: %lld sound packets dropped";
inline constexpr const char *RecordOptionsText =
    "Recording options: \"%s\" needs a value (options come as -name value)";
inline constexpr const char *RecordOptionUnusedText = "Recording option %s was not used";
inline constexpr const char *RecordNothingToRecordText = "The input has no picture or sound to record";
// The recording option that lets a recording replace a file at its name.
inline constexpr const char *OverwriteOption = "-y";

// The queue between the tap and the writer holds at most this many pictures to encode (about
// two seconds of a camera) and this many bytes (raw pictures are large); sound may use twice
// the bytes before it is dropped too.
inline constexpr size_t MaxQueuedPictures = 60;
inline constexpr int64_t MaxQueuedBytes = 192 * 1024 * 1024;
// How often the writer looks whether its file is still there, microseconds.
inline constexpr int64_t FileCheckInterval = 1000000;

// A played stream of the input, as the recorder needs it.
struct TRecordSource {
  int Index = -1;
  std::shared_ptr<AVCodecParameters> Parameters;
  AVRational TimeBase{1, 1000000};
  AVRational FrameRate{0, 1};
};

// The figures of the current or last recording.
struct TRecordFigures {
  int64_t Duration = 0; // microseconds of recorded input
  int64_t Pictures = 0;
  int64_t DroppedPictures = 0;
  int64_t BytesWritten = 0;
  // The file was completed at the stop: false while the recording runs, when it failed and
  // when it ended with nothing recorded (see TRecorder::Failure).
  bool Completed = false;
};

class TRecorder : public TPacketTap {
public:
  // `failed` runs on the writer thread when a write fails, with the line that says why.
  using TFailed = std::function<void(const std::string &text)>;
  TRecorder(TFFBaseComponent *sender, TFailed failed);
  ~TRecorder() override;
  TRecorder(const TRecorder &) = delete;
  TRecorder &operator=(const TRecorder &) = delete;

  // Opens the file, sets up each stream (copied or encoded) and the writer thread. False
  // with `error` when the file, the container or an encoder cannot be had, or the file is
  // `input` (the played input's name) or exists and the options do not say -y.
  bool Start(const std::string &fileName, const std::string &options,
             const std::vector<TRecordSource> &sources, const std::string &input,
             std::string &error);
  // Writes what is queued, ends the encoders and the file (an MP4 gets its index here) and
  // logs the figures. True when the recording ran until this call (it did not fail before).
  bool Stop();
  bool Running() const { return running_; }
  TRecordFigures Figures() const;
  // Why the recording did not complete its file (the line logged): a failure, or an end with
  // nothing recorded; empty while it runs and after a complete one.
  std::string Failure() const;
  const std::string &FileName() const { return fileName_; }
  // What each stream becomes, for the log: "video h264 copied, audio pcm_s16le as flac".
  const std::string &Description() const { return description_; }

  void TapPacket(const AVPacket *packet) override;

private:
  struct TStream {
    int Source = -1;
    int Output = -1;
    bool Video = false;
    bool Wrapped = false; // pictures in AVFrames of their own (AV_CODEC_ID_WRAPPED_AVFRAME)
    AVRational TimeBase{1, 1000000};
    std::unique_ptr<TRecordEncoder> Encoder; // none: copied
    std::unique_ptr<TRecordBitstream> Bitstream; // a copied stream's change of form
    // At the tap: a copied picture stream waits for a key picture at the start (not counted)
    // and after a drop (each picture until then counted as dropped).
    bool WaitStartKey = false, WaitKeyAfterDrop = false;
    int64_t LastDts = AV_NOPTS_VALUE;
    // For copied pictures whose decoding time the demuxer left out: the pictures the codec
    // holds back for reordering (B-pictures), and the decoding time expected next.
    int ReorderDelay = 0;
    int64_t NextDts = AV_NOPTS_VALUE;
    std::vector<TAVPacketPtr> Held;
    int64_t Packets = 0; // written to the file
  };
  struct TQueued {
    TAVPacketPtr Packet;
    TStream *Stream;
  };

  bool Prepare(const std::string &options, const std::vector<TRecordSource> &sources,
               const std::string &input, std::string &error);
  bool WriteHeader(std::string &error);
  void Run();
  int Process(TQueued &item);
  int ProcessHeld(TStream &stream);
  int ProcessPacket(AVPacket *packet, TStream &stream);
  int WriteOut(AVPacket *packet, TStream &stream);
  static void FillDecodingTime(AVPacket *packet, TStream &stream);
  // `started`: the file has its header and keeps what was written; otherwise it goes.
  void Fail(const std::string &why, bool started = true);
  std::string WriteErrorText(int code) const;
  void Finish();

  TFFBaseComponent *sender_;
  TFailed failed_;
  std::string fileName_, description_;
  TRecordWriter writer_;
  std::vector<std::unique_ptr<TStream>> streams_;
  std::thread thread_;
  std::atomic<bool> running_{false}, completed_{false};
  mutable std::mutex failureLock_; // a leaf
  std::string failure_;
  // The container's options until its header is written, and the options no encoder took.
  TDictionary muxerOptions_;
  std::set<std::string> unusedOptions_;

  // Guards the queue and the tap's state; a leaf lock.
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<TQueued> queue_;
  bool accepting_ = false, stopping_ = false;
  size_t queuedPictures_ = 0;
  int64_t queuedBytes_ = 0;
  bool toldBehind_ = false;
  int64_t droppedSound_ = 0;

  // On the writer thread only.
  int64_t origin_ = AV_NOPTS_VALUE; // microseconds in the input's clock: time 0 of the file
  int64_t lastFileCheck_ = 0;
  bool failedWrite_ = false;
  // The recording ended with nothing in it (its file is not kept).
  bool empty_ = false;

  std::atomic<int64_t> duration_{0}, pictures_{0}, dropped_{0}, bytes_{0};
};

} // namespace ziv
