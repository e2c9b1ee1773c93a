/*
 * Joins the parts of a finished log record into one string: time, thread mark, prefix, optional
 * level, text and repeat count. Text and prefix bytes pass through a UTF-8 decoder that copies
 * valid sequences unchanged and puts U+FFFD in place of broken ones, so the result is well-formed
 * whatever a library logged. No state is kept between calls, and no closing line feed is added.
 */
#include "log/LogFormat.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "log/LogSettings.h"

namespace ziv {

std::string FormatLogTime(double time) {
  // Rounding to whole milliseconds comes before the split, so a carry reaches the seconds: 12.9996
  // gives 13000 ms, printed as second 13 with .000.
  auto ms = int64_t(std::floor(time * 1000.0 + 0.5));
  time_t seconds = time_t(ms / 1000);
  tm local{};
  ::localtime_r(&seconds, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                local.tm_sec, int(ms % 1000));
  return buf;
}

namespace {

void AppendCodePoint(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+FFFD takes this branch: 0xF, 0x3F and 0x3D become the bytes EF BF BD.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t Replacement = 0xFFFD;

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 with *invalid set to the number of
// bytes that form the longest start of a sequence that cannot be completed (at least 1).
size_t ValidSequence(const unsigned char *p, size_t left, size_t *invalid) {
  unsigned char c = p[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;      // no overlong forms
    else if (c == 0xED) high = 0x9F; // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    else if (c == 0xF4) high = 0x8F; // nothing above U+10FFFF
  } else {
    *invalid = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    // The length test comes first so that p[i] is not read past the end. E2 82 41 fails at i = 2,
    // so two bytes become one U+FFFD and 41 is decoded afresh.
    if (i >= left || p[i] < lo || p[i] > hi) {
      *invalid = i;
      return 0;
    }
  }
  return length;
}

} // namespace

std::string DecodeLogText(std::string_view bytes, bool lineBreaks) {
  std::string out;
  out.reserve(bytes.size());
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    if (lineBreaks && (*p == '\r' || *p == '\n')) {
      // Two different break characters count as one: CR LF gives one line feed, while LF LF gives
      // two and keeps the blank line.
      size_t pair = left > 1 && (p[1] == '\r' || p[1] == '\n') && p[1] != p[0] ? 2 : 1;
      out += '\n';
      p += pair;
      left -= pair;
      continue;
    }
    size_t invalid = 0;
    size_t n = ValidSequence(p, left, &invalid);
    if (n) {
      out.append(reinterpret_cast<const char *>(p), n);
    } else {
      AppendCodePoint(out, Replacement);
      n = invalid;
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string FormatLogLine(const TLogMessage &message, int flags, uint32_t mainThreadId) {
  std::string line = FormatLogTime(message.Time);
  char thread[32];
  std::snprintf(thread, sizeof thread, message.ThreadID == mainThreadId ? "[%.8X]* " : "[%.8X] ",
                unsigned(message.ThreadID));
  line += thread;
  line += DecodeLogText(message.Prefix, false);
  if (flags & LogFlagPrintLevel) {
    // An ordinal outside the table, negative ones included, is shown as Trace, which keeps the
    // index within LevelNames.
    int level = message.Level < 0 || message.Level > int(llTrace) ? int(llTrace) : message.Level;
    line += "[";
    line += LevelNames[level];
    line += "] ";
  }
  line += DecodeLogText(message.TextBuffer(), true);
  if (message.RepeatCount > 1) {
    char repeats[48];
    std::snprintf(repeats, sizeof repeats, RepeatSuffixFormat, int(message.RepeatCount));
    line += repeats;
  }
  return line;
}

} // namespace ziv
