/*
 * Turns the option texts into typed values, and later tests a screen region against the screen's
 * size. ReadCaptureOptions copies the three textual options unparsed and runs the numeric ones
 * through the NumberRules table, stopping at the first refusal. CheckScreenRegion works on that
 * result, so it parses video_size itself. Neither logs: a refusal is handed back through the error
 * argument, which success leaves untouched.
 */
#include "capture/CaptureOptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "binding/AVUtilStubs.h"

namespace ziv {

namespace {

constexpr const char *NoWholeNumberText = " is no whole number";
constexpr const char *OffTheScreenText = "lies outside the screen";
constexpr const char *InvalidSizeText = "invalid video_size";

// Member pointers tie an option's text to the field its number goes to, so one loop serves every
// row.
struct TNumberRule {
  const char *Name;
  const char *TCaptureOptionTexts::*Text;
  int TCaptureOptions::*Value;
  long long Low, High;
  // Instead of "lies outside LOW..HIGH"; and what a value means, after the range.
  const char *Outside, *Meaning;
};

// Row order decides which of several bad options is reported. High must stay within INT_MAX,
// because ReadNumber narrows to int. With Low at 0, a given grab_x of -1 is refused and cannot
// pass for "not asked".
const TNumberRule NumberRules[] = {
    {"sample_rate", &TCaptureOptionTexts::SampleRate, &TCaptureOptions::SampleRate, 0, 384000, nullptr,
     " (0: the device's own)"},
    {"channels", &TCaptureOptionTexts::Channels, &TCaptureOptions::Channels, 0, 8, nullptr,
     " (0: the device's own)"},
    {"grab_x", &TCaptureOptionTexts::GrabX, &TCaptureOptions::GrabX, 0, INT_MAX, OffTheScreenText, ""},
    {"grab_y", &TCaptureOptionTexts::GrabY, &TCaptureOptions::GrabY, 0, INT_MAX, OffTheScreenText, ""},
    {"draw_mouse", &TCaptureOptionTexts::DrawMouse, &TCaptureOptions::DrawMouse, 0, 1, nullptr,
     " (0: without the pointer, 1: with it)"},
};

std::string Text(const char *s) { return s ? s : ""; }

bool ReadNumber(const TNumberRule &rule, const std::string &text, int &value, std::string &error) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  char *end = nullptr;
  long long number = std::strtoll(text.c_str(), &end, 10);
  // "30x" leaves end at the x. " 30" would parse to its end, since strtoll skips leading blanks,
  // hence the separate search for them.
  if (text.empty() || end != text.c_str() + text.size() || text.find_first_of(" \t\n") != std::string::npos) {
    error = std::string(rule.Name) + " \"" + text + "\"" + NoWholeNumberText;
    return false;
  }
  // A number past what strtoll holds lies outside the range as much as any other.
  if (errno == ERANGE || number < rule.Low || number > rule.High) {
    std::string range = rule.Outside ? std::string(rule.Outside)
                                     : "lies outside " + std::to_string(rule.Low) + ".." + std::to_string(rule.High);
    error = std::string(rule.Name) + " " + text + " " + range + rule.Meaning;
    return false;
  }
  value = int(number);
  return true;
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

} // namespace

bool ReadCaptureOptions(const TCaptureOptionTexts &texts, TCaptureOptions &options, std::string &error) {
  options = {};
  options.VideoSize = Text(texts.VideoSize);
  options.FrameRate = Text(texts.FrameRate);
  options.PixelFormat = Text(texts.PixelFormat);
  for (const TNumberRule &rule : NumberRules) {
    std::string text = Text(texts.*rule.Text);
    // An option not given keeps its default from the reset above.
    if (!text.empty() && !ReadNumber(rule, text, options.*rule.Value, error)) return false;
  }
  return true;
}

bool CheckScreenRegion(const TCaptureOptions &options, int screenWidth, int screenHeight, std::string &error) {
  std::string screen = SizeText(screenWidth, screenHeight);
  // Columns count from 0: on a screen 1920 wide, 1919 passes and 1920 does not. An unasked -1
  // passes too.
  if (options.GrabX >= screenWidth) {
    error = "grab_x " + std::to_string(options.GrabX) + " " + OffTheScreenText + " " + screen;
    return false;
  }
  if (options.GrabY >= screenHeight) {
    error = "grab_y " + std::to_string(options.GrabY) + " " + OffTheScreenText + " " + screen;
    return false;
  }
  if (options.VideoSize.empty()) return true;
  int width = 0, height = 0;
  if (av_parse_video_size(&width, &height, options.VideoSize.c_str()) < 0) {
    error = std::string(InvalidSizeText) + " \"" + options.VideoSize + "\"";
    return false;
  }
  // An unasked corner of -1 counts as 0. At width 1920, 640 from x 1280 just fits; from 1281 it is
  // refused.
  int x = std::max(options.GrabX, 0), y = std::max(options.GrabY, 0);
  // In 64 bits: a corner near INT_MAX plus a width must not wrap round onto the screen.
  if (int64_t(x) + width > screenWidth || int64_t(y) + height > screenHeight) {
    error = "the region " + SizeText(width, height) + " at " + std::to_string(x) + "," + std::to_string(y) +
            " does not fit on the screen " + screen;
    return false;
  }
  return true;
}

} // namespace ziv
