// The local file of a recording: its exclusive creation, the checks against the input, and
// the writes that never block for good.
#include "player/record/RecordFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "binding/MyUtils.h"
#include "options/FFmpegOpt.h"
#include "player/record/RecordWriter.h"

namespace ziv {

namespace {

constexpr const char *FilePrefix = "file:";
// The muxer's buffer in front of the descriptor.
constexpr int IoBufferSize = 64 * 1024;
// How long one wait for a stalled reader lasts before the writer looks whether to give up, ms.
constexpr int WriteWaitSliceMs = 100;
// After a stop, how long a stalled reader may keep the writer waiting without taking a byte.
constexpr int64_t StopGraceMicroseconds = 2000000;

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The input as a file, when it is one (devices, addresses and capture names are not).
bool InputFile(const std::string &input, struct stat &st) {
  if (input.empty()) return false;
  return ::stat(PathOfFileName(input).c_str(), &st) == 0;
}

} // namespace

std::string PathOfFileName(const std::string &fileName) {
  return fileName.rfind(FilePrefix, 0) == 0 ? fileName.substr(std::strlen(FilePrefix)) : fileName;
}

void TRecordFile::TIoDeleter::operator()(AVIOContext *io) const {
  av_freep(&io->buffer);
  avio_context_free(&io);
}

TRecordFile::~TRecordFile() = default;

int TRecordFile::Open(const std::string &path, const TRecordSafety &safety, std::string &error) {
  path_ = path;
  struct stat input{}, existing{};
  bool inputIsFile = InputFile(safety.Input, input);
  // The better reason first: the name (or a link of it) leads to the input itself.
  if (inputIsFile && ::stat(path.c_str(), &existing) == 0 && SameFile(existing, input)) {
    error = StrPrintf(RecordIsInputText, path.c_str());
    return AVERROR(EEXIST);
  }
  // Exclusive creation: a file that appears meanwhile is not replaced either. Not blocking: a
  // named pipe without a reader fails at once instead of waiting for one.
  constexpr int Common = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), Common | O_CREAT | O_EXCL, 0666);
  created_ = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    // Writing into a pipe or a device replaces nothing; a file only when asked to.
    bool there = ::stat(path.c_str(), &existing) == 0;
    if (there && S_ISDIR(existing.st_mode))
      errno = EISDIR;
    else if (safety.Overwrite || (there && !S_ISREG(existing.st_mode)))
      fd = ::open(path.c_str(), Common);
    else
      errno = EEXIST;
  }
  if (fd < 0) {
    int code = errno;
    if (code == EEXIST)
      error = StrPrintf(RecordFileExistsText, path.c_str());
    else if (code == ENXIO)
      error = StrPrintf(RecordNoPipeReaderText, path.c_str());
    else
      error = ErrorText(StrPrintf(CannotOpenRecordingText, path.c_str()), AVERROR(code));
    return AVERROR(code);
  }
  fd_.reset(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    error = ErrorText(StrPrintf(CannotOpenRecordingText, path.c_str()), AVERROR(code));
    RemoveIfOwn();
    return AVERROR(code);
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  regular_ = S_ISREG(st.st_mode);
  // Checked again on what was opened: the name may have been turned into a link meanwhile.
  if (inputIsFile && SameFile(st, input)) {
    error = StrPrintf(RecordIsInputText, path.c_str());
    fd_.reset();
    return AVERROR(EEXIST);
  }
  // Replaced only now that it is known to be no input: emptied, not removed.
  if (regular_ && !created_ && ::ftruncate(fd, 0) != 0) {
    int code = errno;
    error = ErrorText(StrPrintf(CannotOpenRecordingText, path.c_str()), AVERROR(code));
    fd_.reset();
    return AVERROR(code);
  }
  auto *buffer = static_cast<unsigned char *>(av_malloc(IoBufferSize));
  AVIOContext *io = buffer ? avio_alloc_context(buffer, IoBufferSize, 1, this, nullptr, WritePacket,
                                                regular_ ? Seek : nullptr)
                           : nullptr;
  if (!io) {
    av_freep(&buffer);
    error = ErrorText(StrPrintf(CannotOpenRecordingText, path.c_str()), AVERROR(ENOMEM));
    RemoveIfOwn();
    return AVERROR(ENOMEM);
  }
  io_.reset(io);
  io->seekable = regular_ ? AVIO_SEEKABLE_NORMAL : 0;
  lastProgress_ = av_gettime_relative();
  return 0;
}

int TRecordFile::WritePacket(void *opaque, uint8_t *data, int size) {
  return static_cast<TRecordFile *>(opaque)->WriteAll(data, size);
}

int TRecordFile::WriteAll(const uint8_t *data, int size) {
  int done = 0;
  while (done < size) {
    ssize_t n = WriteWithoutPipeSignal(fd_.get(), data + done, size_t(size - done));
    if (n > 0) {
      done += int(n);
      lastProgress_ = av_gettime_relative();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return AVERROR(errno);
    // The reader is behind: wait for room, in slices, unless the recording gives up.
    if (GivingUp()) return AVERROR_EXIT;
    struct pollfd room{fd_.get(), POLLOUT, 0};
    ::poll(&room, 1, WriteWaitSliceMs);
  }
  return size;
}

int64_t TRecordFile::Seek(void *opaque, int64_t offset, int whence) {
  auto &file = *static_cast<TRecordFile *>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st{};
    return ::fstat(file.fd_.get(), &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  off_t at = ::lseek(file.fd_.get(), off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

void TRecordFile::GiveUpSoon() { stopAsked_ = true; }

void TRecordFile::Progressed() { lastProgress_ = av_gettime_relative(); }

bool TRecordFile::GivingUp() const {
  if (AppTerminating) return true;
  return stopAsked_ && av_gettime_relative() - lastProgress_ > StopGraceMicroseconds;
}

int TRecordFile::Close() {
  int ret = 0;
  if (io_) {
    avio_flush(io_.get());
    ret = io_->error;
    io_.reset();
  }
  if (fd_.get() >= 0 && ::close(fd_.release()) != 0 && ret >= 0) ret = AVERROR(errno);
  return ret;
}

void TRecordFile::RemoveIfOwn() {
  io_.reset();
  fd_.reset();
  // The name itself, not what a link put there meanwhile would lead to.
  struct stat st{};
  if (created_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    ::unlink(path_.c_str());
  created_ = false;
}

bool TRecordFile::StillThere() const {
  struct stat st{};
  return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

} // namespace ziv
