#pragma once
// The record every log line travels in, from the thread that logs it to the delivery thread,
// and the context prefix that names who logged it.
#include <cstdint>
#include <memory>
#include <string>

#include "log/FFLog.h"

namespace ziv {

inline constexpr int LogTextSize = 2048;
inline constexpr int LogPrefixSize = 256;

inline constexpr const char *LevelNames[] = {"Quiet", "Panic",   "Fatal", "Error", "Warning",
                                             "Info",  "Verbose", "Debug", "Trace"};

// One log message. The text lives in Text while it fits, otherwise in HeapText, which the
// record owns: moving a record moves the buffer, CopyLogMessage duplicates it.
struct TLogMessage {
  double Time = 0;            // seconds since the epoch, wall clock, millisecond resolution
  int32_t FromObject = 0;     // 0: the media library logged it; 1: a component
  const void *Context = nullptr; // library context (AVClass **), or the sending component
  uint32_t ThreadID = 0;      // Linux thread id of the thread that made the record
  int32_t Level = 0;          // TLogLevel ordinal
  int32_t RepeatCount = 0;    // identical messages folded into this one
  std::unique_ptr<char[]> HeapText;
  int32_t HeapSize = 0;
  char Text[LogTextSize] = {};
  char Prefix[LogPrefixSize] = {};

  TLogMessage() = default;
  TLogMessage(TLogMessage &&other) noexcept { *this = std::move(other); }
  TLogMessage &operator=(TLogMessage &&other) noexcept;

  char *TextBuffer() { return HeapText ? HeapText.get() : Text; }
  const char *TextBuffer() const { return HeapText ? HeapText.get() : Text; }
  int TextCapacity() const { return HeapText ? HeapSize : LogTextSize; }
  // Frees the heap text and zeroes every field.
  void Reset();
};

// A copy with its own heap text; throws std::bad_alloc.
TLogMessage CopyLogMessage(const TLogMessage &source);

// Wall-clock time now, in TLogMessage::Time's unit.
double LogTimeNow();
// Linux thread id of the calling thread (cached: logging asks for it on every call).
uint32_t LogThreadId();

// Zeroes the record, then fills the origin, the calling thread, the level, the time and the
// prefix.
void InitLogMessage(TLogMessage &record, int fromObject, const void *context, TLogLevel level);
// "[parent @ ADDR] [item @ ADDR] " for a library context, "[Class.Name] " for a component;
// nothing without a context. Never longer than LogPrefixSize - 1 bytes.
void FormatLogPrefix(TLogMessage &record);
// A component's text: in Text up to LogTextSize - 1 bytes, else in a zeroed heap buffer
// rounded up to 16 bytes with room for the terminating zero.
void StoreObjectText(TLogMessage &record, const std::string &text);

} // namespace ziv
