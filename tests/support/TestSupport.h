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

// Starts a helper program of the tests (a sound server, a recorder) with its input from
// /dev/null and its output in logPath; it gets SIGTERM when the test program ends in any way.
// Its pid, or -1. Call from the main thread (the death signal follows the starting thread).
int StartServer(const std::vector<std::string> &argv, const std::string &logPath);
// Ends one program that StartServer started with the signal and waits for it.
void StopServer(int pid, int signal = 15);
// Keeps a null sink of the current sound server rendering in short blocks (an idle one
// renders two seconds at a time, and a stream opened meanwhile waits that long for its first
// request): a recorder of its monitor that asks for a low latency. The recorder's pid.
int KeepSinkAwake(const std::string &sink, const std::string &logPath);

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
