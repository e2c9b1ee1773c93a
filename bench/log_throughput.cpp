// How many library log lines per second from four threads reach OnLog and the log file, and
// how long a producer is held up at worst. Producers never wait for delivery: when delivery
// falls behind, the ring drops its oldest lines, and the figures show how many.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int Producers = 4;
constexpr int LinesPerProducer = 50000;

struct TWake {
  std::mutex Lock;
  std::condition_variable Signal;
  bool Pending = false;
} Wake;

// The application's event loop: sleeps until a call is handed over, then runs it.
void ServeMainThread(const std::function<bool()> &done) {
  while (!done()) {
    {
      std::unique_lock lock(Wake.Lock);
      Wake.Signal.wait_for(lock, std::chrono::milliseconds(5), [] { return Wake.Pending; });
      Wake.Pending = false;
    }
    CheckSynchronize();
  }
}

size_t CountFileLines(const std::string &path, const std::string &tag) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(tag) != std::string::npos && line.find("-end") == std::string::npos) ++n;
  return n;
}

// paced: producers hold back while 100 lines are on their way, so nothing is dropped and the
// figures show what delivery sustains; otherwise they log flat out.
void Run(bool inMainThread, bool paced, const std::string &logFile) {
  TFFLogger *logger = GetLogger();
  std::atomic<size_t> delivered{0};
  std::atomic<bool> endSeen{false};
  const std::string tag = std::string("bench-") + (inMainThread ? "main" : "direct") +
                          (paced ? "-paced" : "-flat");
  const std::string end = tag + "-end";
  logger->TriggerEventInMainThread = inMainThread;
  logger->SetLogFile(logFile);
  logger->SetLogToFile(true);
  logger->SetOnLog([&](const TFFBaseComponent *, int, TLogLevel, const std::string &line) {
    if (line.find(end) != std::string::npos)
      endSeen = true;
    else if (line.find(tag) != std::string::npos)
      ++delivered;
  });

  std::vector<std::vector<int64_t>> callNs(Producers, std::vector<int64_t>(LinesPerProducer));
  std::atomic<int> running{Producers};
  std::atomic<size_t> produced{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < Producers; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < LinesPerProducer; ++i) {
        while (paced && produced - delivered > 100) std::this_thread::yield();
        ++produced;
        auto before = Clock::now();
        av_log(nullptr, AV_LOG_INFO, "%s thread %d line %d\n", tag.c_str(), t, i);
        callNs[size_t(t)][size_t(i)] =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
      }
      --running;
    });
  ServeMainThread([&] { return running == 0; });
  auto producedAt = Clock::now();
  for (auto &t : threads) t.join();
  // Messages are delivered in order: once this one is through, everything before it is.
  logger->Log(nullptr, llInfo, end);
  ServeMainThread([&] { return endSeen.load(); });
  auto finished = Clock::now();
  logger->SetOnLog(nullptr);
  logger->SetLogToFile(false); // closes the file
  logger->TriggerEventInMainThread = true;

  const double total = double(Producers) * LinesPerProducer;
  double produceSeconds = std::chrono::duration<double>(producedAt - start).count();
  double seconds = std::chrono::duration<double>(finished - start).count();
  size_t inFile = CountFileLines(logFile, tag);
  std::printf("%s, %s:\n",
              inMainThread ? "OnLog on the main thread (hand-over per line)"
                           : "OnLog on the delivery thread",
              paced ? "producers paced to what delivery takes" : "producers flat out");
  std::printf("  produced     %9.0f lines in %.3f s = %10.0f lines/s (%d threads)\n", total,
              produceSeconds, total / produceSeconds, Producers);
  std::printf("  to OnLog     %9zu lines in %.3f s = %10.0f lines/s (%.0f dropped by the full "
              "ring)\n",
              delivered.load(), seconds, double(delivered) / seconds,
              total - double(delivered));
  std::printf("  to the file  %9zu lines in %.3f s = %10.0f lines/s\n", inFile, seconds,
              double(inFile) / seconds);
  std::vector<int64_t> all;
  for (const auto &v : callNs) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return double(all[size_t(q * double(all.size() - 1))]) / 1000.0; };
  double sum = 0;
  for (int64_t ns : all) sum += double(ns);
  std::printf("  producer call: mean %.2f us, median %.2f us, 99%% %.1f us, 99.9%% %.1f us, "
              "worst %.1f us\n",
              sum / total / 1000.0, at(0.5), at(0.99), at(0.999), double(all.back()) / 1000.0);
}

} // namespace
} // namespace ziv

int main() {
  using namespace ziv;
  std::setlocale(LC_ALL, "C");
  SetMainThreadWakeHook([] {
    {
      std::lock_guard lock(Wake.Lock);
      Wake.Pending = true;
    }
    Wake.Signal.notify_one();
  });
  if (!FFLoader().LoadLibs(TLibraryKinds{lkAVUtil, lkCRT})) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  std::string file = test::TempDir("bench-log") + "/throughput.log";
  std::printf("%d producer threads, %d library lines each; log file on.\n", Producers,
              LinesPerProducer);
  for (bool paced : {false, true})
    for (bool inMainThread : {true, false}) Run(inMainThread, paced, file);
  return 0;
}
