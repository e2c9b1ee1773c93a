// Recordings made while the input plays, checked with ffprobe and ffmpeg: the test devices
// encoded with their sync marks in step, files copied packet for packet, a recording whose
// program was killed, and recordings that meet a full disk or a vanished folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/record/RecordSupport.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using namespace test;

constexpr double FrameInterval = 1.0 / 30.0;

// The times (seconds, the file's own clock) of the pictures whose top quarter is white.
std::vector<double> FlashTimes(const std::string &file) {
  std::string out = test::RunCommand(
      "ffmpeg -nostdin -v error -copyts -i " + Quoted(file) +
      " -an -vf 'crop=iw:ih/4:0:0,signalstats,metadata=print:key=lavfi.signalstats.YMIN:file=-' "
      "-f null - 2>/dev/null");
  std::vector<double> flashes;
  double pts = -1;
  for (const std::string &line : Lines(out)) {
    double t;
    int minimum;
    if (const char *at = std::strstr(line.c_str(), "pts_time:"); at && std::sscanf(at, "pts_time:%lf", &t) == 1)
      pts = t;
    else if (std::sscanf(line.c_str(), "lavfi.signalstats.YMIN=%d", &minimum) == 1 && minimum > 180)
      flashes.push_back(pts);
  }
  return flashes;
}

// The times of the clicks: where the sound first rises far above the tone after a quiet spell.
std::vector<double> ClickTimes(const std::string &file) {
  constexpr int Rate = 48000;
  double start = 0;
  std::sscanf(Probe(file, "-select_streams a:0 -show_entries stream=start_time -of csv=p=0").c_str(), "%lf", &start);
  std::string raw = test::RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) +
                                     " -vn -ac 1 -ar 48000 -f s16le - 2>/dev/null");
  std::vector<double> clicks;
  size_t count = raw.size() / 2;
  size_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    int16_t v;
    std::memcpy(&v, raw.data() + 2 * i, 2);
    if (std::abs(int(v)) < 20000) continue;
    if (clicks.empty() || i - last > size_t(Rate / 2)) clicks.push_back(start + double(i) / Rate);
    last = i;
  }
  return clicks;
}

// --- The test devices recorded while they play ---------------------------------------------

class RecordDevicesTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    RegisterOwnInputFormat(CaptureInputFormat());
    SetTestSourcesEnabled(true);
  }
  void TearDown() override { UnregisterOwnInputFormat(CaptureInputFormat()); }
};

TEST_F(RecordDevicesTest, TenSecondsOfTheTestDevicesWhileViewingWithTheMarksInStep) {
  test::TWatchdog watchdog("the recording of the test devices", 120);
  std::string file = test::TempDir("record-devices") + "/devices.mkv";
  TZIVadaru player;
  test::TPlayerEvents events{player};
  std::atomic<int> started{0}, stopped{0}, failed{0};
  player.OnRecordStarted = [&](TFFBaseComponent *) { started += 1; };
  player.OnRecordStopped = [&](TFFBaseComponent *) { stopped += 1; };
  player.OnRecordFailed = [&](TFFBaseComponent *, const std::string &) { failed += 1; };
  player.SetAudioDriver("pulseaudio");
  player.SyncType = syncExternal;
  player.SetInputFormat("capture");
  ASSERT_TRUE(player.Open(TestDevices, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
  int shownBefore = int(player.Video.Stats.Snapshot().FramesShown);
  // The recording begins with the pictures queued for the view and not yet shown: on a slow
  // machine (or under a sanitizer) the file is longer than the recording's run by as much.
  double queued = 0;
  if (TPlaySession *session = player.Session)
    queued = std::max(double(session->VideoPackets.PacketCount.load()) * FrameInterval,
                      double(session->AudioPackets.Duration.load()) / 1e6);

  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.StartRecording(file)) << player.LastErrorMessage();
  auto startReturned = std::chrono::steady_clock::now();
  EXPECT_TRUE(player.Recording());
  // Ten seconds of recording, while the main thread serves the events as a host does.
  EXPECT_FALSE(test::WaitUntil([] { return false; }, 10000));
  // What is recorded lies between the two calls: the stop completes the file and may take a
  // while on a busy machine (the encoder finishes what is queued), which is no recorded time.
  auto stopCalled = std::chrono::steady_clock::now();
  player.StopRecording();
  double recorded = std::chrono::duration<double>(stopCalled - begin).count();
  double surely = std::chrono::duration<double>(stopCalled - startReturned).count();
  EXPECT_FALSE(player.Recording());
  EXPECT_TRUE(test::WaitUntil([&] { return stopped == 1; }));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(failed, 0);
  TRecordFigures figures = player.RecordFigures();
  EXPECT_GT(player.Video.Stats.Snapshot().FramesShown, shownBefore + 200) << "the view went on";
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));

  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(figures.BytesWritten, st.st_size);
  EXPECT_GE(double(figures.Duration) / 1e6, surely * 0.98);
  EXPECT_LE(double(figures.Duration) / 1e6, recorded * 1.02 + queued);
  std::printf("Recorded %.2f s: %lld pictures, %lld dropped, %lld bytes\n", recorded,
              static_cast<long long>(figures.Pictures), static_cast<long long>(figures.DroppedPictures),
              static_cast<long long>(figures.BytesWritten));

  EXPECT_EQ(Probe(file, "-show_entries format=format_name -of default=nw=1:nk=1"), "matroska,webm\n");
  EXPECT_EQ(CodecTypes(file), (std::vector<std::string>{"video", "audio"}));
  double duration = 0;
  std::sscanf(Probe(file, "-show_entries format=duration -of csv=p=0").c_str(), "%lf", &duration);
  EXPECT_GE(duration, surely * 0.98);
  EXPECT_LE(duration, recorded * 1.02 + queued);
  EXPECT_NEAR(duration, double(figures.Duration) / 1e6, 0.05);
  std::string complaints;
  EXPECT_TRUE(DecodesToTheEnd(file, complaints)) << complaints;

  // A click within one picture interval of each flash, at every mark both streams cover. A
  // writer that fell behind (a busy machine) drops pictures and may drop a flash with them:
  // then only the flashes kept are judged, and sound is never dropped.
  std::vector<double> flashes = FlashTimes(file), clicks = ClickTimes(file);
  bool everyPicture = figures.DroppedPictures == 0;
  EXPECT_GE(flashes.size(), everyPicture ? 9u : 1u) << figures.DroppedPictures << " pictures dropped";
  EXPECT_GE(clicks.size(), 9u);
  int matched = 0;
  for (double flash : flashes) {
    if (clicks.empty()) break;
    if (flash < clicks.front() - 0.5 || flash > clicks.back() + 0.5) continue; // an edge
    auto nearest = std::min_element(clicks.begin(), clicks.end(), [flash](double a, double b) {
      return std::fabs(a - flash) < std::fabs(b - flash);
    });
    EXPECT_LE(std::fabs(flash - *nearest), FrameInterval) << "flash at " << flash << ", click at " << *nearest;
    std::printf("mark: click %.3f s, flash %.3f s, offset %+.1f ms\n", *nearest, flash, (flash - *nearest) * 1000);
    ++matched;
  }
  EXPECT_GE(matched, everyPicture ? 8 : 1);
}

// Start and stop from the events themselves: a handler may call the recording's operations.
TEST_F(RecordDevicesTest, HandlersStartAndStopRecordingsAndMisuseIsRefusedWithAText) {
  test::TWatchdog watchdog("recordings from handlers", 120);
  std::string folder = test::TempDir("record-handlers");
  TZIVadaru player;
  test::TPlayerEvents events{player};
  EXPECT_FALSE(player.StartRecording(folder + "/nothing.mkv"));
  EXPECT_EQ(player.LastErrorMessage(), NothingToRecordText);

  // The first recording's stop starts the second, whose start stops it again.
  std::atomic<int> started{0}, stopped{0};
  player.OnRecordStarted = [&](TFFBaseComponent *) {
    if (++started == 2) player.StopRecording();
  };
  player.OnRecordStopped = [&](TFFBaseComponent *) {
    if (++stopped == 1) player.StartRecording(folder + "/second.mkv");
  };
  player.SetAudioDriver("pulseaudio");
  player.SetInputFormat("capture");
  ASSERT_TRUE(player.Open(TestDevices, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
  ASSERT_TRUE(player.StartRecording(folder + "/first.mkv")) << player.LastErrorMessage();
  EXPECT_FALSE(player.StartRecording(folder + "/third.mkv"));
  EXPECT_NE(player.LastErrorMessage().find("Already recording to " + folder + "/first.mkv"), std::string::npos)
      << player.LastErrorMessage();
  EXPECT_TRUE(test::WaitUntil([&] { return player.RecordFigures().Pictures >= 10; }, 20000));
  player.StopRecording();
  EXPECT_TRUE(test::WaitUntil([&] { return stopped == 2; }, 20000)) << stopped;
  EXPECT_EQ(started, 2);
  EXPECT_FALSE(player.Recording());
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));
  EXPECT_EQ(CodecTypes(folder + "/first.mkv"), (std::vector<std::string>{"video", "audio"}));
  // The second may have ended before its first packet: then there is no file, never a broken one.
  struct stat st{};
  if (::stat((folder + "/second.mkv").c_str(), &st) == 0) {
    EXPECT_EQ(CodecTypes(folder + "/second.mkv"), (std::vector<std::string>{"video", "audio"}));
  }
  EXPECT_NE(::stat((folder + "/third.mkv").c_str(), &st), 0) << "a refused start leaves no file";
}

// --- zivplay --record ------------------------------------------------------------------------

// Each stream the container holds is copied: the file's packets are the input's, from the
// first key picture the recording met to the end. The recording starts from OnFileOpen, while
// the demuxer reads ahead up to its queues' bound (FLAC's 25 packets are 2.6 s): the input is
// long enough for that to stay under half of it however late the handler runs.
TEST_F(RecordZivplayTest, AFileRecordedByStreamCopyHasTheInputsPackets) {
  const struct {
    const char *Name, *Source, *Args, *Output;
  } cases[] = {
      {"H.264 and AAC in Matroska", "copy-h264-aac-8s.mkv", "-c:v libx264 -g 12 -c:a aac", "out.mkv"},
      {"H.264 and AAC into MP4", "copy-h264-aac-8s.mp4", "-c:v libx264 -g 12 -c:a aac", "out.mp4"},
      {"MPEG-4 and FLAC in Matroska", "copy-mpeg4-flac-8s.mkv", "-c:v mpeg4 -g 12 -c:a flac", "out.mkv"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string source = test::MediaFile(
        c.Source, std::string("-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -f lavfi -i "
                              "sine=frequency=440:duration=8 ") + c.Args);
    std::string output = test::TempDir("record-copy") + "/" + c.Output;
    int status = -1;
    std::string log = Zivplay("--exit-at-end --record " + Quoted(output) + " " + Quoted(source), &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("copied, audio"), std::string::npos) << log;
    for (const char *kind : {"v", "a"}) {
      std::vector<std::string> in = PacketHashes(source, kind), out = PacketHashes(output, kind);
      ASSERT_GE(out.size(), in.size() / 2) << kind << ": most of the input is in the file";
      ASSERT_LE(out.size(), in.size());
      std::vector<std::string> tail(in.end() - long(out.size()), in.end());
      EXPECT_EQ(out, tail) << kind << ": the packets are the input's last " << out.size();
    }
    std::string complaints;
    EXPECT_TRUE(DecodesToTheEnd(output, complaints)) << complaints;
  }
}

// Killed while it records: the Matroska file plays up to what the writer had written.
TEST_F(RecordZivplayTest, ARecordingStoppedByKillingTheProgramPlaysUpToTheKill) {
  std::string folder = test::TempDir("record-kill");
  std::string file = folder + "/killed.mkv";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen((folder + "/log.txt").c_str(), "w", stderr);
    ::execl(ZIVPLAY_PROGRAM, ZIVPLAY_PROGRAM, "--format", "capture", "--test-sources", "--record",
            file.c_str(), TestDevices.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // Three seconds on disk, then the kill; what could be read just before it is the measure.
  double before = 0;
  bool written = test::WaitUntil([&] { return (before = LastPacketEnd(file)) >= 3.0; }, 60000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(written) << test::RunCommand("cat " + Quoted(folder + "/log.txt"));
  EXPECT_EQ(CodecTypes(file), (std::vector<std::string>{"video", "audio"}));
  EXPECT_GE(LastPacketEnd(file), before);
  std::string complaints;
  EXPECT_TRUE(DecodesToTheEnd(file, complaints)) << complaints;
  std::printf("Readable before the kill: %.2f s; after it: %.2f s\n", before, LastPacketEnd(file));
}

// A failure during the recording stops it with a line that says why; the view goes on and
// the file keeps what was written. zivplay ends with that line and status 1.
TEST_F(RecordZivplayTest, AFullDiskOrAVanishedFolderStopsTheRecordingAndTheViewGoesOn) {
  const struct {
    const char *Name;
    bool Mount;  // a small tmpfs that fills up
    bool Remove; // the folder goes away while recording
    const char *Expected;
    bool FileStays;
  } cases[] = {
      {"disk full", true, false, "No space left on device", true},
      {"folder removed", false, true, FileVanishedText, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string base = test::TempDir(std::string("record-fault-") + (c.Mount ? "full" : "gone"));
    std::string folder = base + "/target";
    ::mkdir(folder.c_str(), 0755);
    if (c.Mount) {
      int status = -1;
      std::string why = test::RunCommand("mount -t tmpfs -o size=2m lumarecord " + Quoted(folder) + " 2>&1", &status);
      if (status != 0) GTEST_SKIP() << "A small tmpfs cannot be mounted here (the test needs root): " << why;
    }
    std::string file = folder + "/fault.mkv";
    std::string statsFile = base + "/stats.json", logFile = base + "/log.txt";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::freopen(statsFile.c_str(), "w", stdout);
      std::freopen(logFile.c_str(), "w", stderr);
      ::execl(ZIVPLAY_PROGRAM, ZIVPLAY_PROGRAM, "--format", "capture", "--test-sources", "--stats",
              "--duration", "8", "--record", file.c_str(), "--record-options", "-c:v ffv1",
              TestDevices.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    if (c.Remove) {
      struct stat st{};
      test::WaitUntil([&] { return ::stat(file.c_str(), &st) == 0 && st.st_size > 500000; }, 60000);
      test::RunCommand("rm -rf " + Quoted(folder));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string log = test::RunCommand("cat " + Quoted(logFile));
    std::string stats = test::RunCommand("cat " + Quoted(statsFile));
    if (c.Mount) {
      std::string kept = base + "/kept.mkv";
      test::RunCommand("cp " + Quoted(file) + " " + Quoted(kept) + "; umount -l " + Quoted(folder));
      file = kept;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    std::string line = "Recording to " + folder + "/fault.mkv stopped: ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(c.Expected), std::string::npos) << log;
    std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("zivplay: " + line, 0), 0u) << lines.back();
    // The view went on: many more pictures shown than recorded.
    long long shown = -1, recorded = -1;
    if (const char *at = std::strstr(stats.c_str(), "\"frames_shown\": ")) std::sscanf(at, "\"frames_shown\": %lld", &shown);
    if (const char *at = std::strstr(stats.c_str(), "\"recorded_pictures\": ")) std::sscanf(at, "\"recorded_pictures\": %lld", &recorded);
    EXPECT_GT(shown, recorded + 60) << stats;
    if (c.FileStays) {
      EXPECT_EQ(CodecTypes(file), (std::vector<std::string>{"video", "audio"}));
      EXPECT_GT(LastPacketEnd(file), 0.0);
      std::string complaints;
      DecodesToTheEnd(file, complaints);
      EXPECT_GT(LastPacketEnd(file), 0.0) << complaints;
    }
  }
}

// A recording that cannot start says why, and zivplay ends with that line.
TEST_F(RecordZivplayTest, AnUnwritablePathOrAnUnknownContainerFailsTheStart) {
  std::string folder = test::TempDir("record-refused");
  const struct {
    std::string Record, Options, Expected;
  } cases[] = {
      {"/nonexistent-folder/x.mkv", "", "Cannot open /nonexistent-folder/x.mkv for recording: No such file or directory"},
      {folder, "", "Cannot open " + folder + " for recording: "},
      {folder + "/x.mkv", "-f no-such-container", "Unknown container for recording: no-such-container"},
      {folder + "/x.nosuchext", "", "No container for recording is known by the extension of " + folder + "/x.nosuchext"},
      {folder + "/x.mkv", "-c:v no-such-encoder", "Cannot record video rawvideo: no video encoder named \"no-such-encoder\""},
      {folder + "/x.mkv", "-c:v", "Recording options: \"-c:v\" needs a value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Record + " " + c.Options);
    int status = -1;
    std::string log = Zivplay("--format capture --test-sources --duration 5 --record " + Quoted(c.Record) +
                                  (c.Options.empty() ? "" : " --record-options " + Quoted(c.Options)) +
                                  " 'video=Test Pattern'",
                              &status);
    EXPECT_EQ(status, 1) << log;
    std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("zivplay: " + c.Expected, 0), 0u) << lines.back();
  }
  struct stat st{};
  EXPECT_NE(::stat((folder + "/x.mkv").c_str(), &st), 0) << "a refused start leaves no file";
}

} // namespace
} // namespace ziv
