#pragma once
// The device options of the "capture" input (video_size, framerate, pixel_format,
// sample_rate, channels, grab_x, grab_y, draw_mouse), read from the texts the option layer
// stored and checked by the input itself. The option layer would refuse a number out of its
// range with nothing but ERANGE ("Math result not representable"), before any device name
// was looked at; here each refusal names the option, its value and what it takes.
#include <string>

namespace ziv {

// As given; null or empty: not given.
struct TCaptureOptionTexts {
  const char *VideoSize, *FrameRate, *PixelFormat;
  const char *SampleRate, *Channels, *GrabX, *GrabY, *DrawMouse;
};

struct TCaptureOptions {
  std::string VideoSize, FrameRate, PixelFormat; // empty: not asked
  int SampleRate = 0, Channels = 0;              // 0: the device's own
  int GrabX = -1, GrabY = -1, DrawMouse = -1;    // -1: not asked
};

// False with a text naming the option, its value and the values it takes.
bool ReadCaptureOptions(const TCaptureOptionTexts &texts, TCaptureOptions &options, std::string &error);

// The region asked of a screen (video_size at grab_x, grab_y; the corner 0,0 when only a
// size is asked) must lie on it. False with a text that gives the screen's size.
bool CheckScreenRegion(const TCaptureOptions &options, int screenWidth, int screenHeight, std::string &error);

} // namespace ziv
