#include "tests/support/LogCapture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "binding/MyUtils.h"
#include "log/LogMessage.h"

#include <gtest/gtest.h>

namespace ziv::test {

namespace {

constexpr const char *SyncMarker = "log-capture-sync-";

// The level piece is the first "[Name] " of the line's own level: the time and thread pieces
// cannot hold it, and a prefix piece always carries " @ " or a full stop inside its brackets.
std::string LoggedText(const std::string &line, TLogLevel level) {
  if (level < llQuiet || level > llTrace) return line;
  std::string piece = std::string("[") + LevelNames[level] + "] ";
  size_t at = line.find(piece);
  return at == std::string::npos ? line : line.substr(at + piece.size());
}

} // namespace

TLogCapture::TLogCapture() {
  GetLogger()->SetOnLog([this](const TFFBaseComponent *, int thread, TLogLevel level,
                               const std::string &line) {
    // Lines are promised to the main thread, also while it waits inside the player.
    if (GetLogger()->TriggerEventInMainThread && SyncToMainThread && !IsMainThread())
      ADD_FAILURE() << "OnLog ran on thread " << CurrentThreadId() << ", not the main thread";
    std::lock_guard guard(lock_);
    // Sync's own markers are not part of what the test logged.
    size_t marker = line.find(SyncMarker);
    if (marker != std::string::npos)
      lastMarker_ = line.substr(marker);
    else
      lines_.push_back({thread, level, LoggedText(line, level), line});
  });
}

TLogCapture::~TLogCapture() {
  Sync();
  GetLogger()->SetOnLog(nullptr);
}

std::vector<TCapturedLine> TLogCapture::Lines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

bool TLogCapture::Contains(const std::string &text) const {
  std::lock_guard guard(lock_);
  for (const TCapturedLine &l : lines_)
    if (l.Line.find(text) != std::string::npos) return true;
  return false;
}

bool TLogCapture::WaitFor(const std::string &text, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (Contains(text)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TLogCapture::Sync() {
  static std::atomic<int> counter{0};
  std::string marker = SyncMarker + std::to_string(++counter);
  GetLogger()->Log(nullptr, llPanic, marker);
  // Messages are delivered in the order they were queued: once the marker is through, so is
  // everything logged before it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (lastMarker_ == marker) return;
    }
    if (std::chrono::steady_clock::now() > deadline) return;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TLogCapture::Clear() {
  std::lock_guard guard(lock_);
  lines_.clear();
}

} // namespace ziv::test
