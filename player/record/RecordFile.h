#pragma once
// The local file a recording writes: created exclusively, so that nothing that already lies
// at its name is replaced unless the caller asked for that, never the input being played,
// and written through a descriptor that does not block. A named pipe whose reader stalls, or
// a pipe with no reader at all, cannot hold the writer (nor the stop that waits for it).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player/engine/EngineHandles.h"
#include "player/engine/NamedPipeInput.h"

namespace ziv {

inline constexpr const char *RecordIsInputText = "Cannot record to %s: it is the input being played";
inline constexpr const char *RecordFileExistsText =
    "Cannot record to %s: the file exists (the recording option -y replaces it)";
inline constexpr const char *RecordNoPipeReaderText =
    "Cannot record to %s: no program reads from the pipe";

// What a recording must not harm, and whether it may replace a file.
struct TRecordSafety {
  std::string Input; // the played input's name as the libraries open it ("file:" allowed)
  bool Overwrite = false;
};

// The file's name as a path: a "file:" prefix is the libraries' way to say the same.
std::string PathOfFileName(const std::string &fileName);

class TRecordFile {
public:
  TRecordFile() = default;
  ~TRecordFile();
  TRecordFile(const TRecordFile &) = delete;
  TRecordFile &operator=(const TRecordFile &) = delete;

  // Opens (creates) the file at `path`. 0, or a negative code with `error` saying why.
  int Open(const std::string &path, const TRecordSafety &safety, std::string &error);
  // The byte stream for the muxer; null before Open.
  AVIOContext *Io() const { return io_.get(); }
  // Flushes and closes; a negative code when the last bytes could not be written.
  int Close();
  // A file this recording created goes again, while it is still the one it created.
  void RemoveIfOwn();
  bool IsRegular() const { return regular_; }
  // False when the name no longer leads to the file opened.
  bool StillThere() const;
  // A write that waits for a stalled reader gives up: at once when the program is ending;
  // after GiveUpSoon (a stop that still wants the queued bytes out) once nothing went out for
  // a while.
  void GiveUpSoon();
  bool GivingUp() const;
  // Bytes went out by another way (an address's own connection): the wait after a stop counts
  // from here.
  void Progressed();

private:
  static int WritePacket(void *opaque, uint8_t *data, int size);
  static int64_t Seek(void *opaque, int64_t offset, int whence);
  int WriteAll(const uint8_t *data, int size);
  struct TIoDeleter {
    void operator()(AVIOContext *io) const;
  };
  std::string path_;
  TFileDescriptor fd_;
  std::unique_ptr<AVIOContext, TIoDeleter> io_;
  bool regular_ = false, created_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::atomic<bool> stopAsked_{false};
  std::atomic<int64_t> lastProgress_{0};
};

} // namespace ziv
