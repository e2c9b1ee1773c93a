#pragma once
// A named pipe given as the input. The media libraries' file protocol opens a pipe with a
// blocking open() and reads it with blocking read()s, which no interrupt reaches: a pipe that
// nobody writes into held the open, Stop and the player's destruction until a writer came.
// The player waits for the writer itself, in slices that ask the interrupt callback, and
// hands the libraries a descriptor of the pipe that does not block ("pipe:N"): an empty read
// then comes back at once, and the libraries retry it while asking the callback.
#include <string>

#include "binding/AVFormatStubs.h"

namespace ziv {

// How often the wait for a writer asks the interrupt callback.
inline constexpr int PipeWaitSliceMs = 20;

// Owns a file descriptor and closes it.
class TFileDescriptor {
public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() { reset(); }
  TFileDescriptor(TFileDescriptor &&other) noexcept : fd_(other.release()) {}
  TFileDescriptor &operator=(TFileDescriptor &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  TFileDescriptor(const TFileDescriptor &) = delete;
  TFileDescriptor &operator=(const TFileDescriptor &) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// When name (a path, or "file:" and a path) is a named pipe: waits until a writer has written
// into it or gone again, asking interrupt every PipeWaitSliceMs, and then holds the pipe open
// without blocking in pipe, with libraryName "pipe:N" for the libraries. 1 when so; 0 when name
// is no named pipe (nothing done); AVERROR_EXIT when the interrupt ended the wait;
// AVERROR(errno) when the pipe cannot be opened.
int OpenNamedPipe(const char *name, const AVIOInterruptCB &interrupt, TFileDescriptor &pipe,
                  std::string &libraryName);

} // namespace ziv
