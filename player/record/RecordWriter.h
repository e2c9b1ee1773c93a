#pragma once
// The file of a recording: the container chosen by name or by the file's extension (Matroska
// when there is none), its streams, header, packets and, at a proper end, the trailer that
// writes an MP4's index. Matroska is written in clusters of at most a second that go to the
// file as soon as they are complete, so that a file whose writer died plays up to that point.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "player/engine/EngineHandles.h"
#include "player/record/RecordFile.h"

namespace ziv {

inline constexpr const char *DefaultRecordContainer = "matroska";
// Longest Matroska cluster, milliseconds: at most this much is lost when the program dies.
inline constexpr int ClusterMilliseconds = 1000;

inline constexpr const char *UnknownContainerText = "Unknown container for recording: %s";
inline constexpr const char *NoContainerForNameText =
    "No container for recording is known by the extension of %s; name one with -f";
inline constexpr const char *CannotOpenRecordingText = "Cannot open %s for recording";
inline constexpr const char *FileVanishedText = "the file is gone (its folder was removed or renamed)";

class TRecordWriter {
public:
  TRecordWriter() = default;
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter &) = delete;
  TRecordWriter &operator=(const TRecordWriter &) = delete;

  // Chooses the container (formatName, else by the name's extension, else Matroska) and
  // opens the file, as `safety` allows. An address (a name with a scheme, such as
  // "udp://...") is only noted: connecting may wait on the network, so OpenAddress makes the
  // connection on the writer's thread. 0, or a negative code with `error` saying why.
  int Open(const std::string &fileName, const std::string &formatName, const TRecordSafety &safety,
           std::string &error);
  bool AddressToOpen() const { return addressToOpen_; }
  int OpenAddress(std::string &error);
  // Writes that wait for the file's reader (a pipe, the network) give up after a stop once
  // nothing goes out for a while (at once when the program is ending).
  void GiveUpSoon() { file_.GiveUpSoon(); }
  const AVOutputFormat *Format() const { return context_->oformat; }
  bool IsMatroska() const;
  // A new stream of the file; null when out of memory.
  AVStream *AddStream();
  // Writes the header with the muxer's options (what it took is removed from them).
  int WriteHeader(AVDictionary **options, std::string &error);
  // Writes one packet, stamped in packet->time_base, to stream `index`; takes its content.
  int Write(AVPacket *packet, int index);
  // Ends the file: the trailer when `complete`, then the file is closed. After a failed
  // write only what is on disk stays: nothing more is tried on a full or vanished disk.
  int Close(bool complete, std::string &error);
  // For a recording that could not start or kept nothing: the file goes again when the
  // recording created it, never one that was there before.
  void Discard();
  int64_t BytesWritten() const { return bytesWritten_; }
  // False, with `why`, when the file is no longer at its name.
  bool StillThere(std::string &why) const;
  const std::string &FileName() const { return fileName_; }

private:
  static int Interrupted(void *opaque);
  struct TOutputDeleter {
    void operator()(AVFormatContext *c) const;
  };
  // Declared before the context, which writes through it: freed after it.
  TRecordFile file_;
  std::unique_ptr<AVFormatContext, TOutputDeleter> context_;
  std::string fileName_;
  int64_t bytesWritten_ = 0;
  bool headerWritten_ = false, addressToOpen_ = false, ownFile_ = false;
};

} // namespace ziv
