#pragma once
// Following the machine's capture devices while a program runs: the sound server's sources
// through its subscription, cameras through inotify on the device folder and PipeWire's
// camera nodes through its registry. The watch only says
// that a list may have changed; the listener reads the lists again (ListCaptureDevices). It
// also tells whether a sound source is a microphone that the same machine's speakers would
// play back into (feedback).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capture/CaptureDevices.h"

struct pa_mainloop;

namespace ziv {

class TPwConnection;

class TDeviceWatch {
public:
  // Called on one of the watch's own threads, never while the constructor or destructor runs
  // on the caller's.
  using TChanged = std::function<void(TCaptureCategory)>;

  explicit TDeviceWatch(TChanged changed, std::string deviceFolder = "/dev");
  // Stops the watches and waits for their threads.
  ~TDeviceWatch();
  TDeviceWatch(const TDeviceWatch &) = delete;
  TDeviceWatch &operator=(const TDeviceWatch &) = delete;

  // Whether the sound server's subscription is in place now, and the camera folder watched.
  bool WatchingSound() const { return soundSubscribed_; }
  bool WatchingCameras() const { return camerasWatched_; }
  // Whether PipeWire's registry is followed now (PipeWire is there and answered).
  bool WatchingPipeWire() const { return pipewireWatched_; }

private:
  void RunSound();
  // One connection's life: returns when it breaks or the watch stops.
  void FollowSoundServer(bool reconnecting);
  void RunCameras();
  void RunPipeWire();
  void FollowPipeWire(bool reconnecting);

  TChanged changed_;
  std::string deviceFolder_;
  std::atomic<bool> stopping_{false}, soundSubscribed_{false}, camerasWatched_{false};
  std::atomic<bool> pipewireWatched_{false};
  // Guards loop_ and pipewire_ (so the destructor can wake the threads that wait on them) and
  // the reconnect pauses.
  std::mutex lock_;
  std::condition_variable stopped_;
  pa_mainloop *loop_ = nullptr;
  TPwConnection *pipewire_ = nullptr;
  int stopEvent_ = -1; // eventfd that ends the camera thread's poll
  std::thread soundThread_, cameraThread_, pipewireThread_;
};

// Where a sound source's sound would go when the viewer plays it: whether the source is a
// microphone (not the monitor of an output, not on another machine) and whether the sound
// server's default output plays on this machine. Asked of the sound server by the source's
// name (the device's identity); Known is false when it cannot be reached or has no source of
// that name.
struct TSoundRoute {
  bool Known = false;
  bool Microphone = false;
  bool OutputIsLocal = false;
  // A microphone heard on this machine's speakers feeds back into itself.
  bool FeedbackRisk() const { return Known && Microphone && OutputIsLocal; }
};
TSoundRoute DescribeSoundRoute(const std::string &sourceName);

} // namespace ziv
