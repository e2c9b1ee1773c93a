#pragma once
// The text line made of one log message, as OnLog and the log file receive it.
#include <cstdint>
#include <string>
#include <string_view>

#include "log/LogMessage.h"

namespace ziv {

inline constexpr const char *RepeatSuffixFormat = " (repeated %d times)";

// "hh:nn:ss.zzz " in local time.
std::string FormatLogTime(double time);
// Library text decoded as UTF-8 (an invalid sequence becomes U+FFFD); with lineBreaks, every
// carriage return, line feed or pair of them becomes one line feed.
std::string DecodeLogText(std::string_view bytes, bool lineBreaks);
// time, "[THREADID]* " on the main thread or "[THREADID] " elsewhere, the prefix, the level
// name in brackets when flags ask for it, the text, and the repeat count above 1.
std::string FormatLogLine(const TLogMessage &message, int flags, uint32_t mainThreadId);

} // namespace ziv
