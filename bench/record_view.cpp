// What recording costs the view, as a viewer user meets it: the screen of DISPLAY captured
// at 1280x720, 30 pictures a second, and shown in the player's own window; once the view is
// up, SECONDS of viewing alone, then SECONDS of viewing while recording to FILE (the
// recording is started and stopped as the viewer's Record does, on a running view).
//
//   bench_record_view FILE [SECONDS] [RECORD-OPTIONS]
//
// Prints one line per phase:
//   view: cpu 0.81 s, shown 300, dropped 0
//   view+record: cpu 3.02 s, shown 300, dropped 0, recorded 300, recorded dropped 0
// CPU is the whole process's, its threads included. Shown and dropped are the view's figures
// over the phase alone; recorded and recorded dropped are the recording's own. The stop's
// drain of the recording's queue is not part of the phase.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "capture/CaptureInput.h"
#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// How long the view runs before the first phase: the window is made and the first pictures
// shown.
constexpr int SettleMs = 2000;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct TPhase {
  double Cpu;
  TPlayerStatsSnapshot Stats;
};

TPhase Mark(TZIVadaru &player) { return {CpuSeconds(), player.Video.Stats.Snapshot()}; }

// Lets the player run for that long, serving what it hands to the main thread.
void Run(int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  test::WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, milliseconds + 1000);
}

void Print(const char *name, const TPhase &from, const TPhase &to) {
  std::printf("%s: cpu %.2f s, shown %lld, dropped %lld", name, to.Cpu - from.Cpu,
              static_cast<long long>(to.Stats.FramesShown - from.Stats.FramesShown),
              static_cast<long long>(to.Stats.FramesDroppedEarly + to.Stats.FramesDroppedLate -
                                     from.Stats.FramesDroppedEarly - from.Stats.FramesDroppedLate));
}

int Main(int argc, char **argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: bench_record_view FILE [SECONDS] [RECORD-OPTIONS]\n");
    return 2;
  }
  std::string file = argv[1];
  int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::string recordOptions = argc > 3 ? argv[3] : "";
  const char *display = std::getenv("DISPLAY");
  if (!display || seconds <= 0) {
    std::fprintf(stderr, "bench_record_view: needs DISPLAY and a positive SECONDS\n");
    return 2;
  }
  test::PreparePlayback();
  RegisterOwnInputFormat(CaptureInputFormat());
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableAudio = true;
  // Half size, so that whatever moves on the rest of the screen is captured too.
  player.ScreenWidth = 640;
  player.ScreenHeight = 360;
  player.ParseOptions("-video_size 1280x720 -framerate 30 -draw_mouse 0");
  player.SetInputFormat("capture");
  if (!player.Open(std::string("video=Screen ") + display, 0, false) || !events.WaitForState(psPlay)) {
    std::fprintf(stderr, "bench_record_view: the screen could not be played: %s\n",
                 player.LastErrorMessage().c_str());
    return 1;
  }
  Run(SettleMs);
  TPhase viewStart = Mark(player);
  Run(seconds * 1000);
  TPhase viewEnd = Mark(player);
  if (!player.StartRecording(file, recordOptions)) {
    std::fprintf(stderr, "bench_record_view: %s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  Run(seconds * 1000);
  TPhase recordEnd = Mark(player);
  player.StopRecording();
  TRecordFigures recorded = player.RecordFigures();
  player.Stop(true);
  Print("view", viewStart, viewEnd);
  std::printf("\n");
  Print("view+record", viewEnd, recordEnd);
  std::printf(", recorded %lld, recorded dropped %lld\n", static_cast<long long>(recorded.Pictures),
              static_cast<long long>(recorded.DroppedPictures));
  return 0;
}

} // namespace
} // namespace ziv

int main(int argc, char **argv) { return ziv::Main(argc, argv); }
