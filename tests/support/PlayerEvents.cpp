#include "tests/support/PlayerEvents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "player/SDLLoader.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

void PreparePlayback() {
  EnsureSoundServer();
  EnsureDisplay();
  LoadPlayerLibraries();
  FFLoader().LoadLib(lkSoundTouch);
  // Another test of this process may have started SDL on its dummy drivers.
  TSDLLoader *loader = TSDLLoader::Instance();
  if (loader->Started() && loader->CurrentAudioDriver != "pulseaudio") loader->Leave(nullptr);
}

std::string SineFile(const std::string &extension, const std::string &codecArgs, double seconds,
                     int frequency, int rate, int channels) {
  char name[128];
  std::snprintf(name, sizeof name, "sine-%d-%d-%.2f-%dch.%s", frequency, rate, seconds, channels,
                extension.c_str());
  char args[512];
  std::snprintf(args, sizeof args, "-f lavfi -i sine=frequency=%d:sample_rate=%d:duration=%.2f -ac %d %s",
                frequency, rate, seconds, channels, codecArgs.c_str());
  return MediaFile(name, args);
}

TPlayerEvents::TPlayerEvents(TFFBasePlayer &player) : player_(player) {
  player.OnFileOpen = [this](TFFBaseComponent *, int64_t duration, int width, int height, int &, int &) {
    Duration = duration;
    FrameWidth = width;
    FrameHeight = height;
    FileOpenThread = CurrentThreadId();
    FileOpens += 1;
  };
  player.OnOpenFailed = [this](TFFBaseComponent *) {
    OpenFailedThread = CurrentThreadId();
    OpenFails += 1;
  };
  player.OnState = [this](TFFBaseComponent *, TPlayState state) {
    StateThread = CurrentThreadId();
    std::lock_guard guard(lock_);
    states_.push_back(state);
  };
  player.OnPosition2 = [this](TFFBaseComponent *, int64_t position, int64_t bytes) {
    PositionThread = CurrentThreadId();
    std::lock_guard guard(lock_);
    positions_.push_back({position, bytes});
  };
  player.OnAudioHook = [this](TFFBaseComponent *, int64_t pts, uint8_t *samples, int size, int rate,
                              int channels) {
    HookRate = rate;
    HookChannels = channels;
    LastHookPts = pts;
    if (!CollectSamples) return;
    const int16_t *s = reinterpret_cast<const int16_t *>(samples);
    std::lock_guard guard(lock_);
    samples_.insert(samples_.end(), s, s + size / 2);
  };
}

TPlayerEvents::~TPlayerEvents() {
  player_.OnFileOpen = nullptr;
  player_.OnOpenFailed = nullptr;
  player_.OnState = nullptr;
  player_.OnPosition2 = nullptr;
  player_.OnAudioHook = nullptr;
  // Nothing of the player runs any more when the handlers' object goes.
  player_.EndPlayback();
}

std::vector<TPlayState> TPlayerEvents::States() const {
  std::lock_guard guard(lock_);
  return states_;
}

std::vector<TPositionRecord> TPlayerEvents::Positions() const {
  std::lock_guard guard(lock_);
  return positions_;
}

void TPlayerEvents::ClearPositions() {
  std::lock_guard guard(lock_);
  positions_.clear();
}

std::vector<int16_t> TPlayerEvents::Samples() const {
  std::lock_guard guard(lock_);
  return samples_;
}

int TPlayerEvents::Count(TPlayState state) const {
  std::lock_guard guard(lock_);
  return int(std::count(states_.begin(), states_.end(), state));
}

bool TPlayerEvents::WaitForState(TPlayState state, int count, int milliseconds) {
  return WaitUntil([&] { return Count(state) >= count; }, milliseconds);
}

bool TPlayerEvents::WaitForOpenFailed(int milliseconds) {
  return WaitUntil([&] { return OpenFails > 0 && !player_.OpenPending; }, milliseconds);
}

bool TPlayerEvents::WaitForFileOpen(int milliseconds) {
  return WaitUntil([&] { return FileOpens > 0; }, milliseconds);
}

TSinkRecorder::TSinkRecorder() {
  std::string device = std::string(NullSinkName) + ".monitor";
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string rate = "--rate=" + std::to_string(Rate);
    ::execlp("parec", "parec", ("--device=" + device).c_str(), "--format=s16le", rate.c_str(),
             "--channels=1", "--raw", "--latency-msec=20", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  fd_ = fds[0];
  reader_ = std::make_unique<std::thread>([this] {
    char buffer[8192];
    std::vector<char> pending;
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      pending.insert(pending.end(), buffer, buffer + n);
      size_t whole = pending.size() / 2 * 2;
      const int16_t *s = reinterpret_cast<const int16_t *>(pending.data());
      samples_.insert(samples_.end(), s, s + whole / 2);
      pending.erase(pending.begin(), pending.begin() + long(whole));
    }
  });
  // The recording runs once parec has connected.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TSinkRecorder::~TSinkRecorder() { Stop(); }

std::vector<int16_t> TSinkRecorder::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (reader_) {
    reader_->join();
    reader_.reset();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return samples_;
}

double Rms(const std::vector<int16_t> &samples, size_t from, size_t to) {
  to = std::min(to, samples.size());
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(to - from));
}

double Frequency(const std::vector<int16_t> &samples, size_t from, size_t to, int rate) {
  to = std::min(to, samples.size());
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = from + 1; i < to; ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rate / double(last - first);
}

std::pair<size_t, size_t> SoundSpan(const std::vector<int16_t> &samples, int rate, double threshold) {
  size_t window = size_t(rate / 100);
  size_t begin = samples.size(), end = 0;
  for (size_t i = 0; i + window <= samples.size(); i += window)
    if (Rms(samples, i, i + window) > threshold) {
      begin = std::min(begin, i);
      end = i + window;
    }
  return {begin, end};
}

} // namespace ziv::test
