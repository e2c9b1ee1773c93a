#include "player/engine/NamedPipeInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ziv {

void TFileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int OpenNamedPipe(const char *name, const AVIOInterruptCB &interrupt, TFileDescriptor &pipe,
                  std::string &libraryName) {
  std::string_view path(name ? name : "");
  if (path.substr(0, 5) == "file:") path.remove_prefix(5);
  std::string file(path);
  struct stat st{};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  // Opening for reading without blocking succeeds with or without a writer.
  TFileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return AVERROR(errno);
  for (;;) {
    // No writer yet gives neither data nor a hang-up; a writer that came and went gives the
    // hang-up, and the libraries then read the end of the input.
    pollfd waiting{fd.get(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, PipeWaitSliceMs);
    if (ready < 0 && errno != EINTR) return AVERROR(errno);
    if (ready > 0) break;
    if (interrupt.callback && interrupt.callback(interrupt.opaque)) return AVERROR_EXIT;
  }
  libraryName = "pipe:" + std::to_string(fd.get());
  pipe = std::move(fd);
  return 1;
}

} // namespace ziv
