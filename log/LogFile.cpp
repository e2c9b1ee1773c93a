#include "log/LogFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "binding/MyUtils.h"
#include "log/LogThread.h"

namespace ziv {

namespace {

inline constexpr const char *InUseText = "The file is in use by another log writer.";
inline constexpr const char *NoReaderText = "It is a pipe that no program reads.";
inline constexpr const char *NotAFileText = "It is neither a file, a pipe nor a character device.";
inline constexpr const char *StalledText = "Its reader has taken nothing for %d s.";
inline constexpr const char *EndingText = "The program ends while its reader takes nothing.";

// A pipe or a device whose writer is told to wait is watched in steps this long, so that a
// stop or the program's end is seen at once; after StalledWriteMs without progress the file
// is given up rather than let the log fall silent for good.
inline constexpr int WritePollStepMs = 50;
inline constexpr int StalledWriteMs = 5000;

// An open descriptor of the log file. Waited: writes may be told to wait (a pipe or a
// device opened without blocking), and are then waited on with poll.
struct TOpenFile {
  int Descriptor = -1;
  bool Waited = false;
};

struct TLogFileState {
  std::mutex FileLock;
  std::string Name;
  bool Enabled = false;
  TOpenFile File; // LogFileStream: open from the first written line on
  // An open or a write runs without FileLock (on File, or on a file being opened); the next one
  // waits for it. A setting that closes the file meanwhile leaves the descriptor to that thread.
  bool InUse = false;
  std::condition_variable Idle;
  // Counts the closes the settings made: an open or a write that ran outside the lock across
  // one belongs to the settings before. Written under FileLock; a waiting write reads it
  // without, to give up on a file the settings closed.
  std::atomic<uint64_t> Generation{0};
  std::string Error; // LogFileError
};

// Lives to the very end of the process, like the queues.
TLogFileState &State() {
  static TLogFileState *state = new TLogFileState;
  return *state;
}

// This form of strerror_r returns the text's address, which need not be buf, so the result is used
// and not the buffer.
std::string ErrorText(int code) {
  char buf[256];
  return ::strerror_r(code, buf, sizeof buf);
}

std::string FileError(const char *what, const std::string &name, const std::string &reason) {
  return std::string("Cannot ") + what + " file \"" + name + "\". " + reason;
}

void CloseLocked(TLogFileState &st) {
  // closing drops the lock
  if (st.File.Descriptor >= 0 && !st.InUse) ::close(st.File.Descriptor);
  st.File = {};
  ++st.Generation;
}

// A setting changed: what failed before says nothing about the new one.
void ForgetLocked(TLogFileState &st) {
  CloseLocked(st);
  st.Error.clear();
}

void FailLocked(TLogFileState &st, const std::string &error) {
  CloseLocked(st);
  st.Enabled = false;
  st.Error = error;
}

// Runs io without FileLock, so that a file slow to open or to write never holds up a thread
// that changes the settings, closes the file or stops logging. False when the settings closed
// the file meanwhile.
template <class TIO> bool Outside(std::unique_lock<std::mutex> &guard, TLogFileState &st, TIO io) {
  uint64_t generation = st.Generation;
  st.InUse = true;
  guard.unlock();
  io();
  guard.lock();
  st.InUse = false;
  st.Idle.notify_all();
  return generation == st.Generation;
}

// An existing file is opened for appending; a new one is created. The open never waits: a
// FIFO without a reader fails at once instead of holding the open until one comes. A plain
// file is locked against other writers; pipes and devices are not (every program may write
// to /dev/null), and a disk device is refused.
bool OpenForAppend(const std::string &name, TOpenFile &file, std::string &error) {
  struct stat info;
  bool exists = ::stat(name.c_str(), &info) == 0;
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | (exists ? 0 : O_CREAT);
  int fd = ::open(name.c_str(), flags, 0644);
  if (fd < 0) {
    int code = errno;
    bool noReader = code == ENXIO && exists && S_ISFIFO(info.st_mode);
    error = FileError(exists ? "open" : "create", name, noReader ? NoReaderText : ErrorText(code));
    return false;
  }
  struct stat opened;
  std::string reason;
  if (::fstat(fd, &opened) != 0)
    reason = ErrorText(errno);
  else if (S_ISREG(opened.st_mode)) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
      reason = errno == EWOULDBLOCK ? InUseText : ErrorText(errno);
  } else if (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode))
    reason = NotAFileText;
  if (!reason.empty()) {
    ::close(fd);
    error = FileError("open", name, reason);
    return false;
  }
  file.Descriptor = fd;
  file.Waited = !S_ISREG(opened.st_mode);
  return true;
}

// False with the reason when the file failed; also false, with no reason, when the settings
// closed the file while the write waited (generation is theirs when the write began).
bool WriteAll(const TOpenFile &file, const std::string &record, uint64_t generation,
              std::string &reason) {
  const char *data = record.data();
  size_t size = record.size();
  auto progress = std::chrono::steady_clock::now();
  while (size > 0) {
    ssize_t n = WriteWithoutPipeSignal(file.Descriptor, data, size);
    if (n > 0) {
      data += n;
      size -= size_t(n);
      progress = std::chrono::steady_clock::now();
      continue;
    }
    int code = n < 0 ? errno : EIO;
    if (code == EINTR) continue;
    if ((code == EAGAIN || code == EWOULDBLOCK) && file.Waited) {
      if (State().Generation != generation) return false;
      if (TLogThread::Stopping() || AppTerminating) {
        reason = EndingText;
        return false;
      }
      if (std::chrono::steady_clock::now() - progress > std::chrono::milliseconds(StalledWriteMs)) {
        reason = StrPrintf(StalledText, StalledWriteMs / 1000);
        return false;
      }
      pollfd watch{file.Descriptor, POLLOUT, 0};
      ::poll(&watch, 1, WritePollStepMs);
      continue;
    }
    reason = ErrorText(code);
    return false;
  }
  return true;
}

} // namespace

std::string LogFileName() {
  std::lock_guard guard(State().FileLock);
  return State().Name;
}

bool SetLogFileName(const std::string &name) {
  TLogFileState &st = State();
  std::lock_guard guard(st.FileLock);
  if (name == st.Name) return false;
  st.Name = name;
  ForgetLocked(st);
  return true;
}

bool LogToFileEnabled() {
  std::lock_guard guard(State().FileLock);
  return State().Enabled;
}

bool SetLogToFileEnabled(bool value) {
  TLogFileState &st = State();
  std::lock_guard guard(st.FileLock);
  if (value == st.Enabled) return false;
  st.Enabled = value;
  ForgetLocked(st);
  return true;
}

bool FileLoggingWanted() {
  std::lock_guard guard(State().FileLock);
  return State().Enabled && !State().Name.empty();
}

bool AppendToLogFile(const std::string &line, std::string &error) {
  TLogFileState &st = State();
  std::unique_lock guard(st.FileLock);
  st.Idle.wait(guard, [&st] { return !st.InUse; });
  if (!st.Enabled || st.Name.empty()) return true;
  std::string record = line + '\n';
  std::string name = st.Name;
  TOpenFile file = st.File;
  uint64_t generation = st.Generation;
  bool opened = false, ok = true;
  bool current = Outside(guard, st, [&] {
    if (file.Descriptor < 0) ok = opened = OpenForAppend(name, file, error);
    std::string reason;
    if (ok && !WriteAll(file, record, generation, reason)) {
      ok = false;
      error = FileError("write", name, reason);
    }
  });
  if (!current) {
    // The settings closed this file meanwhile and left its descriptor here; the line went to
    // (or was lost with) the file of the settings before.
    if (file.Descriptor >= 0) ::close(file.Descriptor);
    return true;
  }
  if (opened) st.File = file;
  if (!ok) FailLocked(st, error);
  return ok;
}

bool OpenLogFileNow(std::string &error) {
  TLogFileState &st = State();
  std::unique_lock guard(st.FileLock);
  if (!st.Enabled || st.Name.empty() || st.File.Descriptor >= 0 || st.InUse) return true;
  std::string name = st.Name;
  TOpenFile file;
  bool ok = false;
  bool current = Outside(guard, st, [&] { ok = OpenForAppend(name, file, error); });
  if (!current) {
    if (file.Descriptor >= 0) ::close(file.Descriptor);
    return true;
  }
  if (!ok) {
    FailLocked(st, error);
    return false;
  }
  st.File = file;
  return true;
}

std::string LogFileError() {
  std::lock_guard guard(State().FileLock);
  return State().Error;
}

void CloseLogFile() {
  std::lock_guard guard(State().FileLock);
  CloseLocked(State());
}

void ResetLogFile() {
  std::lock_guard guard(State().FileLock);
  CloseLocked(State());
  // With no name, later appends cannot reopen the file, unlike after CloseLogFile.
  State().Name.clear();
}

} // namespace ziv
