// Inputs that stop delivering: a stream that opened and played and then goes silent, and a
// source that accepts the connection and never sends. Stop cancels the wait promptly;
// IoTimeout ends it by itself. Named pipes, whose waits are in the file system, likewise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/DemuxThread.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using faults::MillisecondsSince;

// Ten seconds of picture and sound in MPEG-TS, a format that plays from any prefix.
std::string StreamClip() {
  return test::MediaFile("faults-stall.ts",
                         "-f lavfi -i testsrc=size=160x120:rate=25:duration=10 "
                         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 "
                         "-c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -f mpegts");
}

class StalledInputTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    // Picture timing must not hang on a sound clock that stops with the data.
    player.SyncType = syncExternal;
  }
  // Starts playing the first `fraction` of the clip from a server that then stays silent;
  // returns once the player plays.
  void PlayUntilTheDataStops(double fraction) {
    std::vector<char> bytes = faults::ReadBytes(StreamClip());
    ASSERT_GT(bytes.size(), 10000u);
    server = std::make_unique<faults::TStallingServer>(bytes, size_t(double(bytes.size()) * fraction));
    player.SetInputFormat("mpegts");
    ASSERT_TRUE(player.Open(server->Url(), 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
    ASSERT_TRUE(test::WaitUntil([&] { return !events.Positions().empty(); }, 10000));
  }

  test::TLogCapture log;
  std::unique_ptr<faults::TStallingServer> server;
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

TEST_F(StalledInputTest, StopReturnsPromptlyWhileTheStreamIsSilent) {
  PlayUntilTheDataStops(0.6);
  if (HasFatalFailure()) return;
  // Six seconds of the clip were sent (more than the stream analysis reads ahead); they play
  // out and the read waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));
  EXPECT_EQ(events.Count(psEnd), 0) << "a stalled input is not an ended one";
  ASSERT_NE(player.Session, nullptr);
  faults::ExpectPromptStop(player, events, "on a silent stream");
  EXPECT_EQ(player.IoSession, nullptr);
}

TEST_F(StalledInputTest, IoTimeoutEndsAStreamThatWentSilent) {
  player.SetIoTimeout(1000);
  PlayUntilTheDataStops(0.6);
  if (HasFatalFailure()) return;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(log.WaitFor("connecting/reading timeout", 15000));
  // What had arrived is played to its end.
  EXPECT_TRUE(events.WaitForState(psEnd, 1, 15000));
  EXPECT_TRUE(log.WaitFor("reach end of file: " + server->Url()));
  if (HasFailure())
    for (const test::TCapturedLine &line : log.Lines()) std::printf("%s\n", line.Line.c_str());
  std::printf("the silent stream ended %.0f ms after playback began\n", MillisecondsSince(start));
  start = std::chrono::steady_clock::now();
  player.Stop(true);
  EXPECT_LT(MillisecondsSince(start), 5000.0);
  EXPECT_EQ(player.Session, nullptr);
}

// A source that connects and never sends a byte: the open waits and is cancelled or ends.
class SilentSourceTest : public StalledInputTest {
protected:
  void SetUp() override {
    StalledInputTest::SetUp();
    server = std::make_unique<faults::TStallingServer>(std::vector<char>(), 0);
    player.SetInputFormat("mpegts");
  }
};

TEST_F(SilentSourceTest, StopCancelsTheOpen) {
  ASSERT_TRUE(player.Open(server->Url(), 0, false));
  ASSERT_TRUE(test::WaitUntil([&] { return server->Connections() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(player.OpenPending);
  auto start = std::chrono::steady_clock::now();
  player.Stop(true);
  ASSERT_TRUE(events.WaitForOpenFailed(5000));
  std::printf("Stop cancelled the open of a silent source in %.0f ms\n", MillisecondsSince(start));
  EXPECT_TRUE(log.WaitFor("connecting/reading broken"));
  EXPECT_EQ(events.FileOpens, 0);
  EXPECT_EQ(player.Session, nullptr);
}

TEST_F(SilentSourceTest, IoTimeoutEndsTheOpen) {
  player.SetIoTimeout(700);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Open(server->Url(), 0, false));
  ASSERT_TRUE(events.WaitForOpenFailed(10000));
  double took = MillisecondsSince(start);
  std::printf("the open of a silent source timed out after %.0f ms\n", took);
  EXPECT_GE(took, 700.0);
  EXPECT_TRUE(log.WaitFor("connecting/reading timeout"));
  // The error names the timeout, not the library's "Immediate exit requested". (The format
  // opens without data; the stream information is what waits.)
  std::string error = player.LastErrorMessage();
  EXPECT_EQ(error.rfind(server->Url() + ": ", 0), 0u) << error;
  EXPECT_EQ(error.substr(error.size() - std::strlen(IoTimeoutText)), IoTimeoutText) << error;
}

// Web addresses whose open fails: the remembered error says why, where the libraries only say
// "Immediate exit requested" or "I/O error".
struct TWebFailure {
  const char *Name;
  bool Redirects;         // a server whose redirects loop; otherwise one that stalls after its head
  const char *Says;       // the end of the remembered error
};

void PrintTo(const TWebFailure &c, std::ostream *out) { *out << c.Name; }

class WebOpenFailureTest : public StalledInputTest, public testing::WithParamInterface<TWebFailure> {};

TEST_P(WebOpenFailureTest, TheErrorNamesTheCause) {
  const TWebFailure &c = GetParam();
  std::unique_ptr<test::TRedirectLoopServer> loop;
  std::string url;
  if (c.Redirects) {
    loop = std::make_unique<test::TRedirectLoopServer>();
    url = loop->Url();
  } else {
    server = std::make_unique<faults::TStallingServer>(faults::TStallingServer::HttpHead(), SIZE_MAX);
    url = server->HttpUrl();
  }
  // A short limit: the default one would hold the stalled open for half a minute.
  player.SetIoTimeout(700);
  ASSERT_TRUE(player.Open(url, 0, false));
  ASSERT_TRUE(events.WaitForOpenFailed(20000)) << "the open neither failed nor ended";
  std::string error = player.LastErrorMessage();
  std::printf("%s: %s\n", c.Name, error.c_str());
  EXPECT_EQ(error, url + ": " + c.Says);
  if (loop) {
    EXPECT_GT(loop->Requests(), 2);
  }
  EXPECT_EQ(events.FileOpens, 0);
}

const TWebFailure WebFailures[] = {
    {"ServerStallsAfterItsHead", false, "connecting/reading timeout"},
    {"RedirectsLoop", true, "the HTTP redirects go round in a loop"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WebOpenFailureTest, testing::ValuesIn(WebFailures),
                         [](const testing::TestParamInfo<TWebFailure> &info) {
                           return std::string(info.param.Name);
                         });

} // namespace
} // namespace ziv

namespace ziv {
namespace {

// Named pipes: the open waits for a writer in the file system, not in the network code, and
// the reads wait on the pipe. Stop and IoTimeout end both waits; a writer's stream plays.
class NamedPipeTest : public StalledInputTest {
protected:
  void SetUp() override {
    StalledInputTest::SetUp();
    fifo = test::TempDir("faults-fifo") + "/input.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    player.SetInputFormat("mpegts");
  }
  void TearDown() override {
    quiet = false;
    if (writer.joinable()) writer.join();
  }
  // Writes the first `fraction` of the clip into the pipe; stays silent with the pipe open
  // until the test ends when `stayOpen`.
  void Write(double fraction, bool stayOpen) {
    writer = std::thread([this, fraction, stayOpen] {
      std::vector<char> bytes = faults::ReadBytes(StreamClip());
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      size_t end = size_t(double(bytes.size()) * fraction);
      for (size_t at = 0; at < end;) {
        ssize_t n = ::write(fd, bytes.data() + at, end - at);
        if (n <= 0) break;
        at += size_t(n);
      }
      while (stayOpen && quiet) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(fd);
    });
  }
  std::string fifo;
  std::thread writer;
  std::atomic<bool> quiet{true};
};

TEST_F(NamedPipeTest, StopAndIoTimeoutEndTheOpenOfAPipeNobodyWrites) {
  ASSERT_TRUE(player.Open(fifo, 0, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(player.OpenPending);
  auto start = std::chrono::steady_clock::now();
  player.Stop(true);
  ASSERT_TRUE(events.WaitForOpenFailed(5000));
  std::printf("Stop cancelled the open of a silent pipe in %.0f ms\n", MillisecondsSince(start));
  EXPECT_TRUE(log.WaitFor("connecting/reading broken"));

  player.SetIoTimeout(500);
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Open(fifo, 0, false));
  ASSERT_TRUE(events.WaitForOpenFailed(5000));
  EXPECT_GE(MillisecondsSince(start), 500.0);
  EXPECT_TRUE(log.WaitFor("connecting/reading timeout"));
  EXPECT_EQ(events.FileOpens, 0);
}

TEST_F(NamedPipeTest, AWritersStreamPlaysUnderThePipesNameAndItsSilenceIsStoppable) {
  Write(0.6, true);
  ASSERT_TRUE(player.Open(fifo, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay, 1, 10000)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return !events.Positions().empty(); }, 10000));
  AVFormatContext *ic = player.FormatContext;
  ASSERT_NE(ic, nullptr);
  EXPECT_STREQ(ic->url, fifo.c_str());
  // What was written plays out; then the read waits on the silent pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));
  EXPECT_EQ(events.Count(psEnd), 0);
  faults::ExpectPromptStop(player, events, "on a silent pipe");
}

TEST_F(NamedPipeTest, AWriterThatClosesEndsThePlayback) {
  Write(0.3, false);
  ASSERT_TRUE(player.Open(fifo, 0, false)) << player.LastErrorMessage();
  EXPECT_TRUE(events.WaitForState(psEnd, 1, 15000));
}

} // namespace
} // namespace ziv
