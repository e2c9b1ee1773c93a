#include "log/LibraryErrorWatch.h"

#include <cstdarg>
#include <cstring>

#include "binding/MyUtilStubs.h"
#include "log/FFLog.h"

namespace ziv {

namespace {

// A piece is formatted into this much; a longer error line is cut (its start names the cause).
constexpr size_t WatchedPieceSize = 1024;

struct TWatchState {
  bool Active = false;
  std::chrono::steady_clock::time_point Started;
  std::string Open; // the line being built from pieces
  TWatchedErrors Seen;
};

TWatchState &Watch() {
  thread_local TWatchState state;
  return state;
}

void Keep(TWatchState &w, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (w.Seen.Lines.size() == WatchedLinesKept) w.Seen.Lines.erase(w.Seen.Lines.begin());
  w.Seen.Lines.push_back(std::move(line));
}

} // namespace

TLibraryErrorWatch::TLibraryErrorWatch() {
  TWatchState &w = Watch();
  w.Seen = {};
  w.Open.clear();
  w.Started = std::chrono::steady_clock::now();
  w.Active = true;
}

TLibraryErrorWatch::~TLibraryErrorWatch() {
  TWatchState &w = Watch();
  w.Active = false;
  w.Open.clear();
  w.Seen = {};
}

const TWatchedErrors &WatchedErrors() {
  TWatchState &w = Watch();
  if (!w.Active) return w.Seen; // empty
  // A line still being built counts: the library may end its last one without a line feed.
  w.Seen.Lasted = std::chrono::steady_clock::now() - w.Started;
  if (!w.Open.empty()) {
    Keep(w, std::move(w.Open));
    w.Open.clear();
  }
  return w.Seen;
}

void WatchLibraryPiece(int level, const char *format, va_list args) {
  if (level > LibraryLevelOf(llError) || !format) return;
  TWatchState &w = Watch();
  if (!w.Active) return;
  try {
    auto vsnprintf = crt::_vsnprintf; // read once: the table may be cleared meanwhile
    if (!vsnprintf) return;
    char piece[WatchedPieceSize];
    va_list copy;
    va_copy(copy, args);
    int written = vsnprintf(piece, sizeof piece, format, copy);
    va_end(copy);
    if (written < 0) return;
    w.Open += piece;
    for (size_t feed; (feed = w.Open.find('\n')) != std::string::npos;) {
      Keep(w, w.Open.substr(0, feed));
      w.Open.erase(0, feed + 1);
    }
  } catch (...) {
    // Out of memory loses the piece, never the library's call.
  }
}

} // namespace ziv
