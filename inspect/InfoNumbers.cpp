// The number texts of the information text: clock texts for durations, seconds for start
// times, and the short frame-rate and time-base texts.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "binding/MyUtils.h"
#include "inspect/FFDecode.h"

namespace ziv {

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};
constexpr int64_t MicrosecondsPerSecond = 1000000;

int64_t ToMicroseconds(int64_t value, AVRational timeBase) {
  if (av_cmp_q(timeBase, MicrosecondBase) == 0) return value;
  return av_rescale_q(value, timeBase, MicrosecondBase);
}

} // namespace

std::string DurationText(int64_t Microseconds) {
  if (Microseconds == AV_NOPTS_VALUE) return "N/A";
  // A negative span is shown as such rather than with a sign in every field.
  if (Microseconds < 0) return "-" + DurationText(-Microseconds);
  int64_t seconds = Microseconds / MicrosecondsPerSecond;
  // Nearest millisecond; adding before dividing could overflow near the type's limit.
  int64_t milliseconds = (Microseconds % MicrosecondsPerSecond + 500) / 1000;
  if (milliseconds == 1000) {
    ++seconds;
    milliseconds = 0;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2" PRId64 ":%.2d:%.2d.%.3d", seconds / 3600,
                int(seconds / 60 % 60), int(seconds % 60), int(milliseconds));
  return buf;
}

std::string StreamDurationText(int64_t Value, AVRational TimeBase) {
  if (Value == AV_NOPTS_VALUE) return DurationText(Value);
  return DurationText(ToMicroseconds(Value, TimeBase));
}

std::string StartText(int64_t Value, AVRational TimeBase) {
  if (Value == AV_NOPTS_VALUE) return {};
  int64_t us = ToMicroseconds(Value, TimeBase);
  if (us == AV_NOPTS_VALUE) return {}; // a time base the value cannot be converted from
  // Both parts are taken toward zero and shown without sign, so -0.25 s keeps its sign even
  // though its whole seconds are 0.
  int64_t seconds = us / MicrosecondsPerSecond, rest = us % MicrosecondsPerSecond;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%.6" PRIu64, us < 0 ? "-" : "",
                seconds < 0 ? uint64_t(0) - uint64_t(seconds) : uint64_t(seconds),
                rest < 0 ? uint64_t(-rest) : uint64_t(rest));
  return LocalizeDecimal(buf);
}

std::string RateText(double Value, const char *Unit) {
  // In hundredths, rounded half to even as the default floating-point rounding does.
  double hundredths = std::nearbyint(Value * 100);
  char buf[128];
  if (hundredths == 0)
    std::snprintf(buf, sizeof buf, "%1.4f", Value);
  else if (std::fmod(hundredths, 100) != 0)
    std::snprintf(buf, sizeof buf, "%3.2f", Value);
  else if (std::fmod(hundredths, 100000) != 0)
    std::snprintf(buf, sizeof buf, "%1.0f", Value);
  else
    std::snprintf(buf, sizeof buf, "%1.0fk", Value / 1000);
  return LocalizeDecimal(buf) + " " + Unit;
}

} // namespace ziv
