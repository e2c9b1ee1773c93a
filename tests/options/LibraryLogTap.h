#pragma once
// Sees the media libraries' log calls made while it lives. The router hands its messages to
// av_log with no context; whether and when they reach OnLog is the logger's business, so the
// tests look at them where they leave this unit. On destruction the logger's own library
// hook is put back.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "binding/AVUtilStubs.h"
#include "log/FFLog.h"

namespace ziv::test {

struct TLibraryLine {
  int Level;
  std::string Text;
};

class TLibraryLogTap {
public:
  TLibraryLogTap() {
    Current() = this;
    av_log_set_callback(&TLibraryLogTap::Callback);
  }
  ~TLibraryLogTap() {
    av_log_set_callback(av_log_default_callback);
    GetLogger()->InstallLogCallback();
    Current() = nullptr;
  }
  TLibraryLogTap(const TLibraryLogTap &) = delete;
  TLibraryLogTap &operator=(const TLibraryLogTap &) = delete;

  std::vector<TLibraryLine> Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // The exact text (line feed included) at the level, once or more.
  bool Contains(int level, const std::string &text) const {
    std::lock_guard guard(lock_);
    for (const TLibraryLine &l : lines_)
      if (l.Level == level && l.Text == text) return true;
    return false;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

private:
  static TLibraryLogTap *&Current() {
    static TLibraryLogTap *current = nullptr;
    return current;
  }
  static void Callback(void *, int level, const char *format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    if (TLibraryLogTap *tap = Current()) {
      std::lock_guard guard(tap->lock_);
      tap->lines_.push_back({level, text});
    }
  }

  mutable std::mutex lock_;
  std::vector<TLibraryLine> lines_;
};

} // namespace ziv::test
