// frame-counter FILE: plays a file with TZIVadaru in a window of its own and counts the
// pictures through the frame hook, which hands over each decoded picture before it is shown.
// At the end it prints the count and the mean brightness of the last picture.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: frame-counter FILE\n");
    return 2;
  }
  // Log lines go to standard error.
  ziv::TFFLogger logger;
  logger.SetOnLog([](const ziv::TFFBaseComponent *, int, ziv::TLogLevel, const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });

  ziv::TZIVadaru player;
  player.SetName("player"); // names it in the log lines
  // "" loads the FFmpeg libraries and SDL2 from the system's library folders.
  if (!player.LoadLibraries("")) {
    std::fprintf(stderr, "frame-counter: %s\n", player.LastErrorMessage().c_str());
    return 1;
  }

  // The frame hook runs on the player's video decoding thread, once per picture, before the
  // picture is queued for the screen: keep it short, and share results through atomics.
  std::atomic<int> pictures{0};
  std::atomic<int> brightness{-1};
  player.FrameHook = true;
  player.OnFrameHook = [&](ziv::TFFBaseComponent *, ziv::TPicture &picture, AVPixelFormat format,
                           int width, int height, int64_t) {
    ++pictures;
    // In the YUV formats of most video the first plane holds the brightness (luma) of each
    // pixel, one byte each. Other formats are counted but not measured.
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) return;
    long long sum = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) sum += picture.Data[0][y * picture.LineSize[0] + x];
    brightness = int(sum / (long long)(width * height));
  };

  // The events come to the main thread (TriggerEventInMainThread is on by default); here they
  // end the main loop below when the file has played to its end or the open failed.
  std::atomic<bool> done{false}, failed{false};
  player.OnState = [&](ziv::TFFBaseComponent *, ziv::TPlayState state) {
    if (state == ziv::psEnd || state == ziv::psStop) done = true;
  };
  player.OnOpenFailed = [&](ziv::TFFBaseComponent *) { failed = done = true; };

  // 0: no host window, the player opens a window of its own.
  if (!player.Open(argv[1], 0, false)) {
    std::fprintf(stderr, "frame-counter: %s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  // A program without an event loop of its own runs the calls handed to the main thread
  // itself. A GUI toolkit's loop does this instead (see the Qt host example).
  while (!done) {
    ziv::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stop and wait for the player's threads, so that the hook has run for the last time.
  player.Stop(true);
  logger.Flush();
  if (failed) {
    std::fprintf(stderr, "frame-counter: %s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  std::printf("pictures: %d\n", pictures.load());
  if (brightness >= 0)
    std::printf("mean brightness of the last picture: %d of 255\n", brightness.load());
  return pictures > 0 ? 0 : 1;
}
