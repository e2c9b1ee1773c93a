// Process utilities: printf into strings, file sizes and their text, the main-thread
// hand-over, the event class, and the component base.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "binding/FFBaseComponent.h"
#include "binding/MyUtils.h"
#include "binding/SyncEvent.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Checks the process helpers one by one against fixed values and real threads, files and
// libraries. The hand-over tests depend on the test body running on the main thread: a worker
// queues a call and blocks until the main thread serves it with ProcessMessages or
// CheckSynchronize, so serving has to come before join. The sync switch and the wake hook are
// global, and the tests that change them put them back before they end. The remaining tests keep
// their state in local objects or in a folder of their own.
TEST(FormatFileSize, TakesTheFormOfTheFirstStrictlyExceededUnit) {
  const std::pair<int64_t, const char *> cases[] = {
      {0, "0 Byte"},           {-5, "-5 Byte"},          {1024, "1024 Byte"},
      {1025, "1.00 KB"},       {1048576, "1024.00 KB"},  {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"}, {1073741825, "1.00 GB"}, {5368709120, "5.00 GB"},
  };
  // A unit is used only when the size is greater than it: 1024 is not above 1024 and stays in
  // bytes, while 1025 / 1024 prints as 1.00 KB. Likewise 1048576 is still 1024.00 KB, and one byte
  // more turns it into 1.00 MB.
  for (const auto &[size, text] : cases) EXPECT_EQ(FormatFileSize(size), text) << size;
}

TEST(StrPrintf, KeepsTextOfAnyLength) {
  EXPECT_EQ(StrPrintf("%s", ""), "");
  EXPECT_EQ(StrPrintf("Program %d: %s", 7, "main"), "Program 7: main");
  // Longer than any stack buffer the first pass could use.
  std::string tail(5000, 'x');
  std::string text = StrPrintf("%s|%05.1f|%s", "head", 2.5, tail.c_str());
  EXPECT_EQ(text, "head|002.5|" + tail);
  // The 11 characters before the tail are "head", a bar, "002.5" and a bar: 4 + 1 + 5 + 1. The
  // format %05.1f pads 2.5 with zeros to a width of five.
  EXPECT_EQ(text.size(), 11 + tail.size());
}

TEST(ProcessUtilities, ExecutableLocationAndFileSizes) {
  EXPECT_EQ(ExeDir().back(), '/');
  EXPECT_EQ(ExeFileName().substr(0, ExeDir().size()), ExeDir());
  std::string dir = test::TempDir("sizes");
  std::ofstream(dir + "/five") << "12345";
  EXPECT_EQ(GetFileSize64(dir + "/five"), 5);
  EXPECT_EQ(GetFileSize64(dir + "/none"), -1);
  // A folder gives -1 just like a missing file, so a caller can't tell the two apart by this
  // value.
  EXPECT_EQ(GetFileSize64(dir), -1);
}

TEST(LoadLibraryFromDir, AFolderWithoutTheFileFallsBackToTheSystemSearch) {
  int error = 0;
  std::string text;
  TLibHandle h = LoadLibraryFromDir(test::TempDir("empty"), "libz.so.1", error, &text);
  ASSERT_NE(h, nullptr) << text;
  EXPECT_EQ(LibraryModulePath(h).find(test::TempDir("empty")), std::string::npos);
  // Starts as a non-null pointer, so the null seen afterwards proves that BindEntry cleared the
  // slot when the optional entry was missing, and did not merely leave it alone.
  void *slot = &error;
  BindEntry("libz.so.1", h, "no_such_entry", true, &slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_THROW(BindEntry("libz.so.1", h, "no_such_entry", false, &slot), EEntryNotFound);
  FreeLibraryHandle(h);
  EXPECT_EQ(LoadLibraryFromDir("", "libnothing-here.so.3", error, &text), nullptr);
  EXPECT_EQ(error, 2);
}

TEST(CallInMainThread, RunsOnTheMainThreadWhileItServesCalls) {
  ASSERT_TRUE(IsMainThread());
  uint32_t ranOn = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    CallInMainThread([&] { ranOn = CurrentThreadId(); });
    done = true;
  });
  // Nothing runs until the main thread looks for handed-over calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  while (!done) ProcessMessages();
  // Joining before the serving loop would deadlock, with the worker waiting for this thread and
  // this thread for the worker.
  worker.join();
  EXPECT_EQ(ranOn, MainThreadId());
}

// A worker hands its calls over one by one, each once the one before has run, as the log's
// delivery does with each line's OnLog: a wait of the main thread that serves calls runs
// them all as they come, not one per wait. The wait is long beside five hand-overs even on a
// busy machine; a wait that only served at its start ran one.
TEST(CallInMainThread, AServingWaitRunsEachCallHandedOverDuringIt) {
  ASSERT_TRUE(IsMainThread());
  constexpr int Calls = 5;
  constexpr int WaitMs = 2000;
  std::atomic<int> ran{0};
  std::thread worker([&] {
    for (int i = 0; i < Calls; ++i) CallInMainThread([&] { ++ran; });
  });
  ServeCallsFor(WaitMs);
  int inTheWait = ran;
  while (ran < Calls) ProcessMessages();
  worker.join();
  EXPECT_EQ(inTheWait, Calls);
}

TEST(CallInMainThread, RunsAtOnceOnTheMainThreadOrWhenSyncIsOff) {
  uint32_t ranOn = 0;
  CallInMainThread([&] { ranOn = CurrentThreadId(); });
  EXPECT_EQ(ranOn, MainThreadId());

  SyncToMainThread = false;
  uint32_t worker = 0;
  std::thread t([&] {
    worker = CurrentThreadId();
    CallInMainThread([&] { ranOn = CurrentThreadId(); });
  });
  // The main thread serves no calls while it waits here, so a call that was still handed over
  // would hang the test. That join returns shows the call ran on the worker itself.
  t.join();
  SyncToMainThread = true;
  EXPECT_EQ(ranOn, worker);
}

TEST(CallInMainThread, AnExceptionReachesTheCaller) {
  std::atomic<bool> done{false};
  bool caught = false;
  int wakeups = 0;
  SetMainThreadWakeHook([&] { ++wakeups; });
  std::thread worker([&] {
    try {
      CallInMainThread([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error &) {
      caught = true;
    }
    done = true;
  });
  while (!done) CheckSynchronize();
  worker.join();
  // The hook refers to a local counter, so it has to be removed before this function returns.
  SetMainThreadWakeHook(nullptr);
  EXPECT_TRUE(caught);
  EXPECT_EQ(wakeups, 1);
}

TEST(SyncEvent, ManualResetWithTimedWaits) {
  TSyncEvent event;
  EXPECT_EQ(event.WaitFor(10), TWaitResult::wrTimeout);
  std::thread setter([&] { event.SetEvent(); });
  EXPECT_EQ(event.WaitFor(5000), TWaitResult::wrSignaled);
  setter.join();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled); // stays set until reset
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(FFBaseComponent, DefaultsAndSeekFlags) {
  TFFBaseComponent owner;
  TFFBaseComponent c(&owner);
  EXPECT_EQ(c.Version(), "7.8");
  EXPECT_EQ(c.About, "");
  EXPECT_EQ(c.IoTimeout(), 30000);
  EXPECT_EQ(c.ConnectTimeout(), 30000);
  EXPECT_EQ(c.Owner(), &owner);
  // Zero is kept as a real value and not replaced by the default of 30000.
  c.SetIoTimeout(0);
  EXPECT_EQ(c.IoTimeout(), 0);

  const std::pair<TSeekFlags, int> cases[] = {
      {{}, 0}, {{sfBackward}, 1}, {{sfByte}, 2}, {{sfAny}, 4}, {{sfFrame}, 8},
      {{sfBackward, sfFrame}, 9}, {{sfBackward, sfByte, sfAny, sfFrame}, 15}};
  // The flags are combined bit by bit: backward (1) and frame (8) give 9, and all four give 1 + 2
  // + 4 + 8 = 15.
  for (const auto &[flags, bits] : cases) EXPECT_EQ(SeekFlagsToInt(flags), bits);
}

} // namespace
} // namespace ziv
