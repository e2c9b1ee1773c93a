#include "log/LogCallback.h"

#include <cstring>
#include <mutex>
#include <new>

#include "binding/MyUtilStubs.h"
#include "log/LibraryErrorWatch.h"
#include "log/LogQueue.h"
#include "log/LogSettings.h"
#include "log/LoggerState.h"

namespace ziv {

namespace {

inline constexpr int FirstHeapSize = 4096;
inline constexpr int HeapGrowth = 2048;

struct TCallbackState {
  // Serialises folding and the hand-over of finished lines, so LastLogMessage and the order
  // of lines in MainLogQueue stay consistent across threads. Taken before a queue's lock.
  std::mutex CallbackLock;
  // The last library line handed on, for folding repeats.
  TLogMessage LastLogMessage;
};

// Lives to the very end of the process, like the queues: library threads may log during exit.
TCallbackState &State() {
  static TCallbackState *state = new TCallbackState;
  return *state;
}

bool IsEmptyStringPiece(const char *format, va_list args) {
  if (std::strcmp(format, "%s") != 0) return false;
  va_list probe;
  va_copy(probe, args);
  const char *text = va_arg(probe, const char *);
  va_end(probe);
  return text && !*text;
}

// Formats one piece at the end of the record's text. The text moves to a heap buffer that
// grows in steps of HeapGrowth until the piece fits, so no message is ever cut. A va_list can
// be consumed once only: every attempt formats from its own copy.
// The C-runtime entries one call uses, read once: the table may be cleared while a library
// thread is still logging.
struct TRuntime {
  decltype(crt::_vsnprintf) vsnprintf;
  decltype(crt::strrchr) strrchr;
  decltype(crt::strcmp) strcmp;
};

void AppendPiece(const TRuntime &rt, TLogMessage &record, const char *format, va_list args) {
  char *text = record.TextBuffer();
  int capacity = record.TextCapacity();
  int used = int(std::strlen(text));
  for (;;) {
    int room = capacity - used - 1; // the buffer's last byte always stays zero
    va_list attempt;
    va_copy(attempt, args);
    int written = rt.vsnprintf(text + used, size_t(room), format, attempt);
    va_end(attempt);
    if (written < 0) {
      // A format the C runtime refuses: keep the text as it was.
      std::memset(text + used, 0, size_t(capacity - used));
      return;
    }
    if (written < room) return;
    int needed = used + written + 2;
    int size = record.HeapText ? record.HeapSize + HeapGrowth : FirstHeapSize;
    while (size < needed) size += HeapGrowth;
    auto grown = std::make_unique<char[]>(size_t(size)); // zeroed
    std::memcpy(grown.get(), text, size_t(used));
    if (!record.HeapText) std::memset(record.Text, 0, sizeof record.Text);
    record.HeapText = std::move(grown);
    record.HeapSize = size;
    text = record.HeapText.get();
    capacity = size;
  }
}

// Bytes below 8 and from 14 to 31 would garble a memo or a file; backspace to carriage
// return are kept.
void ReplaceControlBytes(char *text) {
  for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; ++p)
    if (*p < 8 || (*p >= 14 && *p < 32)) *p = '?';
}

// The bytes after the last line feed start the thread's next line, with this call's context
// and level.
void ParkRest(const char *rest, void *context, int level) {
  TLogMessage next;
  InitLogMessage(next, 0, context, MapLibraryLevel(level));
  size_t count = std::strlen(rest);
  if (count < size_t(LogTextSize)) {
    std::memcpy(next.Text, rest, count);
  } else {
    int size = int(count / LogTextSize + 1) * LogTextSize;
    next.HeapText = std::make_unique<char[]>(size_t(size));
    next.HeapSize = size;
    std::memcpy(next.HeapText.get(), rest, count);
  }
  PendingLines().Push(std::move(next), false);
}

// Caller holds CallbackLock.
void HandLineOn(const TRuntime &rt, TLogMessage &&line) {
  TLogMessage &last = State().LastLogMessage;
  bool folding = LogFlags.load(std::memory_order_relaxed) & LogFlagSkipRepeated;
  if (folding && line.ThreadID == last.ThreadID && line.Context == last.Context &&
      rt.strcmp(line.TextBuffer(), last.TextBuffer()) == 0) {
    ++last.RepeatCount;
    last.Time = LogTimeNow();
    return; // the repeat is counted, not delivered; its buffer goes with `line`
  }
  // Folded repeats are reported before the new line.
  if (last.RepeatCount > 0) MainLogQueue().Push(std::move(last), true);
  last.Reset();
  if (folding) last = CopyLogMessage(line);
  MainLogQueue().Push(std::move(line), true);
}

} // namespace

void LogCallback(void *context, int level, const char *format, va_list args) {
  // An open's failure text needs the cause whether or not the logger shows it.
  WatchLibraryPiece(level, format, args);
  if (level > LogThreshold.load(std::memory_order_relaxed)) return;
  if (LogFinalized.load(std::memory_order_relaxed) || !format) return;
  // Called from inside the media library: nothing may escape. Out of memory drops the piece.
  try {
    const TRuntime rt{crt::_vsnprintf, crt::strrchr, crt::strcmp};
    if (!rt.vsnprintf || !rt.strrchr || !rt.strcmp) return;
    if (ProcessLoggerDisabled()) return;

    // Only this thread ever takes or parks its own open line, so the line is built without
    // CallbackLock; the lock covers folding and the hand-over, which decide the order of
    // lines across threads. Producers thus hold each other up for a copy, not a format.
    uint32_t thread = LogThreadId();
    TLogMessage record;
    if (!PendingLines().TakeForThread(record, thread))
      InitLogMessage(record, 0, context, MapLibraryLevel(level));
    size_t before = std::strlen(record.TextBuffer());
    if (!IsEmptyStringPiece(format, args)) AppendPiece(rt, record, format, args);

    char *text = record.TextBuffer();
    ReplaceControlBytes(text + before); // the earlier pieces were made harmless already
    char *lineFeed = rt.strrchr(text, '\n');
    if (!lineFeed) {
      PendingLines().Push(std::move(record), false);
      return;
    }
    *lineFeed = 0;
    char *rest = lineFeed + 1;
    if (*rest) {
      ParkRest(rest, context, level);
      std::memset(rest, 0, std::strlen(rest));
    }
    std::lock_guard guard(State().CallbackLock);
    HandLineOn(rt, std::move(record));
  } catch (...) {
  }
}

void HandOnHeldRepeats() {
  std::lock_guard guard(State().CallbackLock);
  TLogMessage &last = State().LastLogMessage;
  if (last.RepeatCount <= 0) return;
  TLogMessage folded = CopyLogMessage(last);
  last.RepeatCount = 0;
  MainLogQueue().Push(std::move(folded), true);
}

void ClearLastLogMessage() {
  std::lock_guard guard(State().CallbackLock);
  State().LastLogMessage.Reset();
}

} // namespace ziv
