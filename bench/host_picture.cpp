// What a picture of the host-drawn output costs: 1280x720 yuv420p pictures handed through the
// display step to OnHostPicture, RGB32 (scaled and converted into the area in one pass) and
// YUV420P (the decoded planes themselves), into areas of 1280x720, 640x360 and 981x624 (a
// panel of odd width, whose picture is drawn one column narrower). Prints the microseconds
// per picture of the display step (wall and CPU of this thread) and of its conversion alone;
// the host's handler lets go of each picture at once, as a painter that has drawn it would.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

constexpr int Width = 1280, Height = 720;
constexpr int Pictures = 600;

double ThreadCpuMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double WallMicroseconds() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Measure(const std::vector<TAVFramePtr> &frames, const std::string &clip,
             THostPictureFormat format, int areaWidth, int areaHeight) {
  test::TVideoTestPlayer player;
  player.Output.SelectOutput(format);
  player.ScreenWidth = areaWidth;
  player.ScreenHeight = areaHeight;
  int received = 0;
  player.Output.Settings.OnHostPicture = [&](TFFBaseComponent *, std::shared_ptr<const THostPicture> p) {
    received += p->NewPicture;
  };
  test::TVideoClip loaded = test::LoadVideoClip(player, clip);
  TPlaySession *s = loaded.Session;
  PacketQueueStart(s->VideoPackets);
  double wall = 0, cpu = 0;
  for (int i = 0; i < Pictures; ++i) {
    TAVFramePtr copy(av_frame_clone(frames[size_t(i) % frames.size()].get()));
    player.Output.QueuePicture(*s, copy.get(), s->VideoPackets.Serial, -1, 1.0 / 30, i / 30.0);
    FrameQueueNext(s->PictureFrames);
    s->ForceRefresh = 1;
    double w = WallMicroseconds(), c = ThreadCpuMicroseconds();
    player.Output.DisplayStep(*s);
    wall += WallMicroseconds() - w;
    cpu += ThreadCpuMicroseconds() - c;
  }
  TPlayerStatsSnapshot stats = player.Output.Stats.Snapshot();
  std::printf("%-8s into %4dx%-4d  %7.0f us wall, %7.0f us CPU per picture (conversion %5lld us, "
              "hand-over %3lld us); %d pictures, %zu made\n",
              format == THostPictureFormat::RGB32 ? "RGB32" : "YUV420P", areaWidth, areaHeight,
              wall / Pictures, cpu / Pictures, (long long)stats.MeanUploadTime,
              (long long)stats.MeanPresentTime, received, player.Output.HostSink().Pool().Made());
}

} // namespace
} // namespace ziv

int main() {
  std::setlocale(LC_ALL, "C");
  ziv::test::LoadPlayerLibraries();
  std::string clip = ziv::test::MediaFile(
      "bench-host-720p.mkv", "-f lavfi -i testsrc2=s=1280x720:r=30:d=2 -c:v ffv1 -pix_fmt yuv420p");
  std::vector<ziv::TAVFramePtr> frames = ziv::test::DecodeVideo(clip, 60);
  if (frames.empty()) return 1;
  std::printf("%d pictures of %dx%d yuv420p each\n", ziv::Pictures, ziv::Width, ziv::Height);
  for (ziv::THostPictureFormat format : {ziv::THostPictureFormat::RGB32, ziv::THostPictureFormat::YUV420P})
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 360}, std::pair{981, 624}})
      ziv::Measure(frames, clip, format, w, h);
  return 0;
}
