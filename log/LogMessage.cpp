/*
 * Creates, moves and copies the records that carry log lines between threads. InitLogMessage
 * stamps a record on the logging thread and renders its context into prefix text at once, so
 * FormatLogLine later reads only that text and does not follow the context pointer.
 * StoreObjectText then adds a component's text, relying on the zeroed buffers that initialisation
 * left. A record owns its heap text but not its context.
 */
#include "log/LogMessage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavutil/log.h>
}

#include "binding/MyUtilStubs.h"
#include "binding/MyUtils.h"

namespace ziv {

// The inline arrays can only be copied, so the source keeps its old text and fields but has no
// heap buffer; the queue therefore resets the slots it vacates. Without the self-assignment check,
// zeroing other.HeapSize would lose the size of a live buffer.
TLogMessage &TLogMessage::operator=(TLogMessage &&other) noexcept {
  if (this == &other) return *this;
  Time = other.Time;
  FromObject = other.FromObject;
  Context = other.Context;
  ThreadID = other.ThreadID;
  Level = other.Level;
  RepeatCount = other.RepeatCount;
  HeapText = std::move(other.HeapText);
  HeapSize = other.HeapSize;
  other.HeapSize = 0;
  std::memcpy(Text, other.Text, sizeof Text);
  std::memcpy(Prefix, other.Prefix, sizeof Prefix);
  return *this;
}

void TLogMessage::Reset() {
  Time = 0;
  FromObject = 0;
  Context = nullptr;
  ThreadID = 0;
  Level = 0;
  RepeatCount = 0;
  HeapText.reset();
  HeapSize = 0;
  std::memset(Text, 0, sizeof Text);
  std::memset(Prefix, 0, sizeof Prefix);
}

TLogMessage CopyLogMessage(const TLogMessage &source) {
  TLogMessage copy;
  copy.Time = source.Time;
  copy.FromObject = source.FromObject;
  copy.Context = source.Context;
  copy.ThreadID = source.ThreadID;
  copy.Level = source.Level;
  copy.RepeatCount = source.RepeatCount;
  if (source.HeapText) {
    copy.HeapText = std::make_unique<char[]>(size_t(source.HeapSize));
    std::memcpy(copy.HeapText.get(), source.HeapText.get(), size_t(source.HeapSize));
    copy.HeapSize = source.HeapSize;
  }
  std::memcpy(copy.Text, source.Text, sizeof copy.Text);
  std::memcpy(copy.Prefix, source.Prefix, sizeof copy.Prefix);
  return copy;
}

double LogTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Whole milliseconds are cut, not rounded: 123999999 ns becomes .123.
  return double(now.tv_sec) + double(now.tv_nsec / 1000000) / 1000.0;
}

uint32_t LogThreadId() {
  thread_local const uint32_t id = CurrentThreadId();
  return id;
}

namespace {

// Appends "[name @ ADDR] " with the address in upper-case hexadecimal of at least 8 digits,
// cut to the room that is left (the last byte of the prefix stays zero). The C runtime's
// bounded formatting when it is bound, the same text from our own otherwise.
size_t AppendContext(char *prefix, size_t used, const void *context, const AVClass *avc) {
  size_t room = LogPrefixSize - used;
  if (room <= 1) return used;
  const char *name = avc->item_name ? avc->item_name(const_cast<void *>(context)) : nullptr;
  if (!name) name = avc->class_name ? avc->class_name : "NULL";
  static constexpr const char *Piece = "[%s @ %.8" PRIXPTR "] ";
  uintptr_t address = uintptr_t(context);
  int n = crt::_snprintf ? crt::_snprintf(prefix + used, room, Piece, name, address)
                         : std::snprintf(prefix + used, room, Piece, name, address);
  if (n < 0) {
    prefix[used] = 0;
    return used;
  }
  // A cut piece may report its full length: used 200 and n 90 give 290, which is held to 255 and
  // leaves the next call a room of 1, where it adds nothing.
  return std::min(used + size_t(n), size_t(LogPrefixSize - 1));
}

const AVClass *ClassOf(const void *context) {
  return context ? *static_cast<const AVClass *const *>(context) : nullptr;
}

} // namespace

void FormatLogPrefix(TLogMessage &record) {
  std::memset(record.Prefix, 0, sizeof record.Prefix);
  if (!record.Context) return;
  // FromObject decides how Context is cast, so the two must agree, and the object must still be
  // alive here.
  if (record.FromObject) {
    const auto *component = static_cast<const TFFBaseComponent *>(record.Context);
    size_t room = LogPrefixSize;
    int n = std::snprintf(record.Prefix, room, "[%s.%s] ", component->ClassName(),
                          component->Name().c_str());
    if (n < 0) record.Prefix[0] = 0;
    return;
  }
  const AVClass *avc = ClassOf(record.Context);
  if (!avc) return;
  size_t used = 0;
  // The offset counts bytes from the start of the context to a pointer to its parent; 0 means the
  // class names none. The parent is written first and may use up the item's room.
  if (avc->parent_log_context_offset) {
    const void *parent = *reinterpret_cast<void *const *>(
        static_cast<const uint8_t *>(record.Context) + avc->parent_log_context_offset);
    if (const AVClass *parentClass = ClassOf(parent))
      used = AppendContext(record.Prefix, used, parent, parentClass);
  }
  AppendContext(record.Prefix, used, record.Context, avc);
}

void InitLogMessage(TLogMessage &record, int fromObject, const void *context, TLogLevel level) {
  record.Reset();
  record.FromObject = fromObject;
  record.Context = context;
  record.ThreadID = LogThreadId();
  record.Level = std::clamp(int(level), int(llQuiet), int(llTrace));
  record.Time = LogTimeNow();
  record.RepeatCount = 0;
  // Runs last because it reads FromObject and Context.
  FormatLogPrefix(record);
}

void StoreObjectText(TLogMessage &record, const std::string &text) {
  if (text.empty()) return;
  if (text.size() < size_t(LogTextSize)) {
    std::memcpy(record.Text, text.data(), text.size());
    return;
  }
  // Leaves at least one zero after the text: 2048 bytes give 2049 / 16 + 1 = 129 blocks, or 2064
  // bytes.
  int size = int((text.size() + 1) / 16 + 1) * 16;
  record.HeapText = std::make_unique<char[]>(size_t(size));
  record.HeapSize = size;
  std::memcpy(record.HeapText.get(), text.data(), text.size());
}

} // namespace ziv
