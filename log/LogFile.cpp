/*
 * Keeps the process's one log file: its name, its on/off switch and a descriptor, all shared under
 * FileLock. Changing the name or the switch only closes the descriptor, and the next appended line
 * opens the file again under the current settings. An append that fails closes the file, switches
 * file logging off and hands the reason back as text.
 */
#include "log/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ziv {

namespace {

struct TLogFileState {
  std::mutex FileLock;
  std::string Name;
  bool Enabled = false;
  int Descriptor = -1; // LogFileStream: open from the first written line on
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
  if (st.Descriptor >= 0) ::close(st.Descriptor); // closing drops the lock
  st.Descriptor = -1;
}

// An existing file is opened for appending; a new one is created. Either way the exclusive
// lock keeps other writers out while this process has it open.
bool OpenLocked(TLogFileState &st, std::string &error) {
  struct stat info;
  bool exists = ::stat(st.Name.c_str(), &info) == 0;
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (exists ? 0 : O_CREAT);
  int fd = ::open(st.Name.c_str(), flags, 0644);
  if (fd < 0) {
    error = FileError(exists ? "open" : "create", st.Name, ErrorText(errno));
    return false;
  }
  // LOCK_NB makes a held lock fail at once instead of blocking the caller, which holds FileLock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int code = errno;
    ::close(fd);
    error = FileError("open", st.Name,
                      code == EWOULDBLOCK ? "The file is in use by another log writer."
                                          : ErrorText(code));
    return false;
  }
  st.Descriptor = fd;
  return true;
}

// A write may take only part of the data: of 100 bytes with 60 taken, the next round sends the
// remaining 40.
bool WriteAll(int fd, const char *data, size_t size, int &code) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      return false;
    }
    data += n;
    size -= size_t(n);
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
  CloseLocked(st);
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
  CloseLocked(st);
  return true;
}

bool FileLoggingWanted() {
  std::lock_guard guard(State().FileLock);
  return State().Enabled && !State().Name.empty();
}

// True also when file logging is off or unnamed, so the caller reports no error.
bool AppendToLogFile(const std::string &line, std::string &error) {
  TLogFileState &st = State();
  std::lock_guard guard(st.FileLock);
  if (!st.Enabled || st.Name.empty()) return true;
  bool ok = st.Descriptor >= 0 || OpenLocked(st, error);
  if (ok) {
    std::string record = line + '\n';
    int code = 0;
    ok = WriteAll(st.Descriptor, record.data(), record.size(), code);
    if (!ok) error = FileError("write", st.Name, ErrorText(code));
  }
  if (!ok) {
    CloseLocked(st);
    // Later lines then return early instead of repeating the error; SetLogToFileEnabled(true)
    // allows a new attempt.
    st.Enabled = false;
  }
  return ok;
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
