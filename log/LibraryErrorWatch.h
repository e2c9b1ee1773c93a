#pragma once
// The media libraries' error lines of one thread while it is inside a call whose failure is
// explained afterwards (the open of an input): the call's code is often a bare "I/O error",
// and the cause is only in a line logged on the way ("Failed to resolve hostname ...").
#include <chrono>
#include <cstdarg>
#include <string>
#include <vector>

namespace ziv {

// At most this many lines are kept (the latest): a library that retries logs without end.
inline constexpr size_t WatchedLinesKept = 16;

// What a watch saw on its thread: the error lines, oldest first, and how long it has run.
struct TWatchedErrors {
  std::vector<std::string> Lines;
  std::chrono::steady_clock::duration Lasted{};
};

// Watches the library lines of error level and worse that the constructing thread logs until
// the destructor runs, which forgets them; the log callback feeds it whether or not the logger
// shows those lines. Watches do not nest: a new one starts afresh.
class TLibraryErrorWatch {
public:
  TLibraryErrorWatch();
  ~TLibraryErrorWatch();
  TLibraryErrorWatch(const TLibraryErrorWatch &) = delete;
  TLibraryErrorWatch &operator=(const TLibraryErrorWatch &) = delete;
};

// What the calling thread's running watch saw so far; empty when none runs, so that a failure
// is never explained by the lines of an earlier call.
const TWatchedErrors &WatchedErrors();

// For the log callback: one piece of a library line of `level`, as the library passed it.
// Does nothing unless a watch runs on this thread. Never throws.
void WatchLibraryPiece(int level, const char *format, va_list args);

} // namespace ziv
