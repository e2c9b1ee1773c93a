#pragma once
// Helpers for tests that run against the real things: the media libraries, an X server
// (Xvfb), a sound server (PulseAudio with a null sink) and files made with ffmpeg.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ziv::test {

// Loads the player's libraries by their system names; fails the test when it cannot.
void LoadPlayerLibraries();

// Makes sure DISPLAY names a working X server, starting Xvfb when there is none.
// Returns the display name.
std::string EnsureDisplay();
// An X server of this process alone, for tests that read pixels back: test programs run side
// by side, and a window of another one on a shared screen would show in this one's pictures.
std::string EnsureOwnDisplay();
// Makes sure a PulseAudio server with a null sink runs; returns the sink's name. A server
// started here keeps that sink at a low latency, as scripts/with-servers does.
std::string EnsureSoundServer();
inline constexpr const char *NullSinkName = "lumanull";

// A media file made once per build with ffmpeg: `args` are the ffmpeg arguments between
// "-y" and the output path, e.g. "-f lavfi -i sine=frequency=1000:duration=2".
std::string MediaFile(const std::string &name, const std::string &args);
// A fresh empty folder below the build's temporary folder.
std::string TempDir(const std::string &name);

// Runs a shell command; returns its standard output, exit status in *status.
std::string RunCommand(const std::string &command, int *status = nullptr);

// Ends the test program with a message naming what hung when it lives longer than `seconds`:
// a deadlock shows as a failure of its own case instead of a run that never ends.
class TWatchdog {
public:
  TWatchdog(std::string name, int seconds);
  ~TWatchdog();
  TWatchdog(const TWatchdog &) = delete;
  TWatchdog &operator=(const TWatchdog &) = delete;

private:
  std::string name_;
  std::mutex lock_;
  std::condition_variable doneChanged_;
  bool done_ = false;
  std::thread thread_;
};

} // namespace ziv::test
