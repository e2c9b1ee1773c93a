// The end action that restarts, on inputs that cannot go back to their start: a pipe handed
// over as pipe:FD and a named pipe, each carrying an MPEG-TS clip made by ffmpeg. Such an
// input says once that it cannot restart and stays at its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "player/FFPlay.h"
#include "player/engine/DemuxThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace ziv {
namespace {

// Two seconds of sound and small pictures: more than the input's read buffer holds, so the
// start is gone from it by the end.
std::string TransportStreamClip() {
  return test::MediaFile("restart-clip.ts",
                         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                         "-f lavfi -i sine=frequency=700:duration=2 -c:v mpeg2video -q:v 8 "
                         "-c:a mp2 -shortest -f mpegts");
}

std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes all of `data` to fd, then closes it: the reader sees the end of the input.
void WriteAllAndClose(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

// An input that the player reads from a pipe: its name for Open, and a writer feeding it.
struct TPipeInput {
  std::string Name;
  std::thread Writer;
  int ReadEnd = -1; // of pipe:FD, closed when the test is done with it
  ~TPipeInput() {
    if (Writer.joinable()) Writer.join();
    if (ReadEnd >= 0) ::close(ReadEnd);
  }
};

// pipe:FD, the read end of a pipe of this process. The clip is written whole into the pipe
// first (made large enough to hold it), so no writer waits on a reader that never comes.
bool MakeFdPipe(TPipeInput &input, const std::string &data) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  input.ReadEnd = ends[0];
  if (::fcntl(ends[1], F_SETPIPE_SZ, int(data.size())) < int(data.size())) {
    ::close(ends[1]);
    return false;
  }
  WriteAllAndClose(ends[1], data);
  input.Name = "pipe:" + std::to_string(ends[0]);
  return true;
}

// A named pipe, written by a thread once the player opens it.
bool MakeNamedPipe(TPipeInput &input, const std::string &data) {
  input.Name = test::TempDir("restart-fifo") + "/input.ts";
  if (::mkfifo(input.Name.c_str(), 0600) != 0) return false;
  std::string name = input.Name;
  input.Writer = std::thread([name, data] {
    int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) WriteAllAndClose(fd, data);
  });
  return true;
}

TEST(EndRestartTest, AnInputThatCannotGoBackSaysSoOnceAndStaysAtItsEnd) {
  test::PreparePlayback();
  std::string clip = TransportStreamClip();
  ASSERT_FALSE(clip.empty());
  std::string data = Bytes(clip);
  ASSERT_GT(data.size(), 65536u);
  struct TCase {
    const char *Name;
    bool (*Make)(TPipeInput &input, const std::string &data);
  } cases[] = {
      {"pipe:FD", MakeFdPipe},
      {"named pipe", MakeNamedPipe},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TPipeInput input;
    ASSERT_TRUE(c.Make(input, data)) << std::strerror(errno);
    test::TLogCapture log;
    TZIVadaru player;
    test::TPlayerEvents events{player};
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    player.EndAction = eaRestart;
    ASSERT_TRUE(player.Open(input.Name, 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psEnd, 1, 20000));
    // Said by the demux thread right at the end, where it would have asked for the seek.
    const std::string said = StrPrintf(SeekFailedText, input.Name.c_str()) + ": " + CannotGoBackText;
    ASSERT_TRUE(log.WaitFor(said, 20000)) << "no line says it cannot restart; psPlay came " << events.Count(psPlay) << " times";
    // Whatever a seek would have set off has had time to show by then.
    test::WaitUntil([] { return false; }, 500);
    log.Sync();
    int lines = 0;
    for (const test::TCapturedLine &line : log.Lines())
      lines += line.Text.find(CannotGoBackText) != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(events.States(), (std::vector<TPlayState>{psPlay, psEnd}));
    EXPECT_EQ(player.PlayState, psEnd);
    player.Stop(true);
  }
}

} // namespace
} // namespace ziv
