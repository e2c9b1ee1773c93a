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
#include "player/window/SDLLoader.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

// An idle null sink sleeps for its longest latency (two seconds) between renders and only
// takes up a new stream's lower latency after that sleep: an output stream that starts
// meanwhile is not asked for more data for up to two seconds, and closing it waits as long.
// A low-latency recorder on the sink's monitor keeps the sink awake. It runs as long as the
// sound server does, for every test process of the run.
constexpr const char *SinkKeeperName = "lumacap-sink-keeper";

void KeepSinkAwake() {
  int status = 0;
  RunCommand(std::string("pactl list clients 2>/dev/null | grep -q ") + SinkKeeperName, &status);
  if (status == 0) return;
  RunCommand(std::string("setsid parec --device=") + NullSinkName +
             ".monitor --raw --latency-msec=10 --client-name=" + SinkKeeperName +
             " >/dev/null 2>&1 < /dev/null &");
  // Until the sink's last long sleep is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
}

} // namespace

void PreparePlayback() {
  EnsureSoundServer();
  KeepSinkAwake();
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

namespace {
// What the player promises: with TriggerEventInMainThread its handlers run on the main
// thread, whatever the main thread is doing meanwhile (waiting in Open, Stop, destruction).
void ExpectDeliveredAsPromised(const TFFBasePlayer &player, const char *event) {
  if (player.TriggerEventInMainThread && SyncToMainThread && !IsMainThread())
    ADD_FAILURE() << event << " ran on thread " << CurrentThreadId() << ", not the main thread";
}
} // namespace

TPlayerEvents::TPlayerEvents(TFFBasePlayer &player) : player_(player) {
  player.OnFileOpen = [this](TFFBaseComponent *, int64_t duration, int width, int height, int &, int &) {
    ExpectDeliveredAsPromised(player_, "OnFileOpen");
    Duration = duration;
    FrameWidth = width;
    FrameHeight = height;
    FileOpenThread = CurrentThreadId();
    FileOpens += 1;
  };
  player.OnOpenFailed = [this](TFFBaseComponent *) {
    ExpectDeliveredAsPromised(player_, "OnOpenFailed");
    OpenFailedThread = CurrentThreadId();
    OpenFails += 1;
  };
  player.OnState = [this](TFFBaseComponent *, TPlayState state) {
    ExpectDeliveredAsPromised(player_, "OnState");
    StateThread = CurrentThreadId();
    std::lock_guard guard(lock_);
    states_.push_back(state);
    stateThreads_.push_back(CurrentThreadId());
  };
  player.OnPosition2 = [this](TFFBaseComponent *, int64_t position, int64_t bytes) {
    ExpectDeliveredAsPromised(player_, "OnPosition2");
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

uint32_t TPlayerEvents::StateThreadOf(TPlayState state) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < states_.size(); ++i)
    if (states_[i] == state) return stateThreads_[i];
  return 0;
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

TSinkRecorder::TSinkRecorder(const std::string &sink, int latencyMs) {
  std::string device = sink + ".monitor";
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
    std::string latency = "--latency-msec=" + std::to_string(latencyMs);
    ::execlp("parec", "parec", ("--device=" + device).c_str(), "--format=s16le", rate.c_str(),
             "--channels=1", "--raw", latency.c_str(), static_cast<char *>(nullptr));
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
      std::lock_guard guard(lock_);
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
  return Samples();
}

std::vector<int16_t> TSinkRecorder::Samples() const {
  std::lock_guard guard(lock_);
  return samples_;
}

bool TSinkRecorder::WaitForSoundThenQuiet(int quietMs, int milliseconds) {
  constexpr double Quiet = 100.0;
  return WaitUntil(
      [&] {
        std::vector<int16_t> samples = Samples();
        auto [begin, end] = SoundSpan(samples, Rate, Quiet);
        return begin < end && samples.size() >= end + size_t(Rate) * quietMs / 1000;
      },
      milliseconds);
}

TPrivateSink::TPrivateSink() {
  EnsureSoundServer();
  name_ = "lumatest_" + std::to_string(::getpid());
  int status = 0;
  module_ = RunCommand("pactl load-module module-null-sink sink_name=" + name_, &status);
  while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
  if (status != 0 || module_.empty()) {
    ADD_FAILURE() << "no null sink could be made: " << module_;
    return;
  }
  ::setenv("PULSE_SINK", name_.c_str(), 1);
  // SDL reads the default sink when it connects to the sound server.
  if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->Started()) loader->Leave(nullptr);
  // A recorder keeps the new sink awake; its first long sleep ends within two seconds.
  keeper_ = std::make_unique<TSinkRecorder>(name_, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
}

TPrivateSink::~TPrivateSink() {
  keeper_.reset();
  ::unsetenv("PULSE_SINK");
  if (!module_.empty()) RunCommand("pactl unload-module " + module_ + " >/dev/null 2>&1");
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
  std::vector<size_t> periods;
  size_t last = 0;
  for (size_t i = from + 1; i < to; ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (last != 0) periods.push_back(i - last);
      last = i;
    }
  if (periods.empty()) return 0;
  // A dropout (the machine too busy to feed the sound server in time) or a skipped late
  // frame of a live input breaks one period; pitch is judged on the unbroken periods only.
  std::vector<size_t> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  double median = double(sorted[sorted.size() / 2]);
  double sum = 0;
  int count = 0;
  for (size_t period : periods)
    if (std::abs(double(period) - median) <= median / 4) {
      sum += double(period);
      ++count;
    }
  return count * double(rate) / sum;
}

std::vector<int16_t> Sounding(const std::vector<int16_t> &samples, int rate, double threshold) {
  size_t window = size_t(rate / 100);
  std::vector<int16_t> kept;
  for (size_t i = 0; i + window <= samples.size(); i += window)
    if (Rms(samples, i, i + window) > threshold)
      kept.insert(kept.end(), samples.begin() + long(i), samples.begin() + long(i + window));
  return kept;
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
