#pragma once
// The "capture" input format: opens one video and/or one audio capture device named as the
// device lists know it ("video=NAME", "audio=NAME", "video=NAME:audio=NAME"; NAME a device's
// identity, friendly name or label, see MatchCaptureDevice), reads each device on its own
// thread, and presents them as one input whose timestamps are microseconds of the wall clock.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ziv {

inline constexpr const char *CaptureFormatName = "capture";

// The format object, made once; register it where own input formats are looked up.
const AVInputFormat *CaptureInputFormat();

struct TCaptureName {
  std::string Video, Audio; // empty: not asked for
};
// Splits an input name at ":audio=", so a video name containing ":" survives. False when the
// name asks for no device.
bool ParseCaptureName(const std::string &inputName, TCaptureName &name);

} // namespace ziv
