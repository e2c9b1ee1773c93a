// What showing a 1280x720 picture costs: a 30 fps clip decoded and every picture presented in
// an Xvfb window through the video output, first flat out on one thread (decode, queue, display
// step), then as playback does it (the video decoder thread and the play thread in real time).
// Prints CPU seconds per shown picture (the whole process, so the renderer's own threads
// count too) and the upload and present time per picture.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <thread>

#include "binding/MyUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

constexpr int Width = 1280, Height = 720;
constexpr int Seconds = 10;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Clip() {
  std::string source = "-f lavfi -i testsrc2=s=1280x720:r=30:d=" + std::to_string(Seconds);
  int status = 0;
  test::RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264", &status);
  return test::MediaFile("bench-720p30.mp4",
                         source + (status == 0 ? " -c:v libx264 -preset veryfast" : " -c:v mpeg4 -q:v 4") +
                             " -pix_fmt yuv420p");
}

void Report(const char *what, int shown, double cpu, double wall, const TPlayerStatsSnapshot &s) {
  std::printf("%s\n", what);
  std::printf("  pictures shown           %d in %.2f s (%.1f per second)\n", shown, wall,
              shown / wall);
  std::printf("  CPU per shown picture    %.2f ms (%.4f s)\n", 1000 * cpu / shown, cpu / shown);
  std::printf("  upload per picture       %.2f ms\n", s.MeanUploadTime / 1000.0);
  std::printf("  present per picture      %.2f ms\n", s.MeanPresentTime / 1000.0);
  std::printf("  dropped early / late     %lld / %lld\n", (long long)s.FramesDroppedEarly,
              (long long)s.FramesDroppedLate);
}

// Decode, queue and display on this thread, as fast as it goes.
void FlatOut(const std::string &clip) {
  test::THostWindow host(Width, Height);
  test::TVideoTestPlayer player;
  player.Output.SetScreenHandle(host.Handle());
  player.ScreenWidth = Width;
  player.ScreenHeight = Height;
  test::TVideoClip loaded = test::LoadVideoClip(player, clip);
  TPlaySession *s = loaded.Session;
  PacketQueueStart(s->VideoPackets);
  test::TOpenedStream stream = test::OpenStream(clip, AVMEDIA_TYPE_VIDEO);
  std::vector<TAVPacketPtr> packets = stream.ReadAll();
  TAVFramePtr frame(av_frame_alloc());
  double decodeCpu = 0, displayCpu = 0, displayWall = 0;
  int shown = 0;
  auto showReady = [&] {
    for (;;) {
      double c0 = CpuSeconds();
      int ret = avcodec_receive_frame(stream.Codec.get(), frame.get());
      decodeCpu += CpuSeconds() - c0;
      if (ret < 0) return;
      double w = WallSeconds(), c = CpuSeconds();
      player.Output.QueuePicture(*s, frame.get(), s->VideoPackets.Serial, -1, 1.0 / 30, 0);
      FrameQueueNext(s->PictureFrames);
      s->ForceRefresh = 1;
      player.Output.DisplayStep(*s);
      displayCpu += CpuSeconds() - c;
      displayWall += WallSeconds() - w;
      ++shown;
    }
  };
  double wall = WallSeconds(), cpu = CpuSeconds();
  for (const TAVPacketPtr &pkt : packets) {
    double c0 = CpuSeconds();
    avcodec_send_packet(stream.Codec.get(), pkt.get());
    decodeCpu += CpuSeconds() - c0;
    showReady();
  }
  avcodec_send_packet(stream.Codec.get(), nullptr);
  showReady();
  wall = WallSeconds() - wall;
  cpu = CpuSeconds() - cpu;
  Report("flat out, one thread (decode + queue + display step)", shown, cpu, wall,
         player.Output.Stats.Snapshot());
  std::printf("  of which decoding        %.2f ms CPU per picture\n", 1000 * decodeCpu / shown);
  std::printf("  queue + display step     %.2f ms CPU, %.2f ms wall per picture\n",
              1000 * displayCpu / shown, 1000 * displayWall / shown);
}

// The video decoder thread and the play thread, in real time on the video clock.
void AsPlayback(const std::string &clip) {
  test::THostWindow host(Width, Height);
  test::TVideoTestPlayer player;
  player.Output.SetScreenHandle(host.Handle());
  player.ScreenWidth = Width;
  player.ScreenHeight = Height;
  test::TVideoClip loaded = test::LoadVideoClip(player, clip);
  TPlaySession *s = loaded.Session;
  int total = int(loaded.Packets.size());
  double wall = WallSeconds(), cpu = CpuSeconds();
  test::StartVideoClip(player, loaded);
  TPlayThread::Launch(player);
  test::WaitUntil([&] { return player.Output.Stats.Snapshot().FramesShown >= total; },
                  (Seconds + 20) * 1000);
  wall = WallSeconds() - wall;
  cpu = CpuSeconds() - cpu;
  TPlayerStatsSnapshot stats = player.Output.Stats.Snapshot();
  Report("as playback (video decoder thread + play thread, real time)", int(stats.FramesShown),
         cpu, wall, stats);
  (void)s;
}

} // namespace
} // namespace ziv

int main() {
  std::setlocale(LC_ALL, "C");
  ziv::test::StartX11SDL();
  std::string clip = ziv::Clip();
  if (clip.empty()) return 1;
  std::printf("clip: %dx%d, 30 fps, %d s (%s)\n", ziv::Width, ziv::Height, ziv::Seconds, clip.c_str());
  ziv::FlatOut(clip);
  ziv::AsPlayback(clip);
  return 0;
}
