#pragma once
// What a capture device can deliver, named as the capture input's options name it
// (video_size, framerate, pixel_format, sample_rate, channels). A settings dialog lists these,
// and opening a camera checks what was asked against them, so that a mode the camera lacks
// fails with a text that says what it offers instead of the driver's silent substitute.
#include <string>
#include <vector>

#include "capture/CaptureDevices.h"

namespace ziv {

struct TVideoMode {
  // The media libraries' pixel format name ("yuyv422", "mjpeg", "bgr0").
  std::string PixelFormat;
  // An exact size; 0 when any size up to MaxWidth x MaxHeight is taken (a screen region, a
  // camera with stepwise sizes, a generator).
  int Width = 0, Height = 0;
  int MaxWidth = 0, MaxHeight = 0;
  // Pictures per second offered at that size, highest first; empty when any rate is taken.
  std::vector<double> Rates;
};

struct TAudioModes {
  // Rates and channel counts the device takes (the sound server converts for its sources).
  std::vector<int> SampleRates;
  std::vector<int> Channels;
  // What the device gives when nothing is asked; 0 when unknown.
  int NativeRate = 0, NativeChannels = 0;
};

// The video modes of a device of the video list; false with a reason when the device cannot
// be asked (gone, busy, no rights).
bool ListVideoModes(const TCaptureDevice &device, std::vector<TVideoMode> &modes, std::string &error);
TAudioModes ListAudioModes(const TCaptureDevice &device);

// Checks a requested size ("640x480" or an abbreviation), rate ("30", "30000/1001") and pixel
// format (empty: not asked) against a device's modes. False with a text naming the device,
// what was asked and what it offers.
bool CheckVideoMode(const std::string &deviceName, const std::vector<TVideoMode> &modes,
                    const std::string &size, const std::string &rate,
                    const std::string &pixelFormat, std::string &error);

// One line for a mode, as lists and error texts show it: "mjpeg 1280x720 at 30, 15/s".
std::string DescribeVideoMode(const TVideoMode &mode);

} // namespace ziv
