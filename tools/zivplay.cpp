// zivplay: plays a file, a network address or a device with the player component, in its own
// window or in an X11 window given by id, and prints the media libraries' log on stderr.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>

#include "binding/MyUtils.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "inspect/FFDecode.h"
#include "log/FFLog.h"
#include "options/FFmpegOpt.h"
#include "player/FFPlay.h"

namespace ziv {
namespace {

const char *const Usage =
    "usage: zivplay [switches] INPUT\n"
    "  --format NAME        input format (e.g. lavfi, capture, video4linux2)\n"
    "  --options \"TEXT\"     options in the media libraries' command-line form\n"
    "  --window ID          draw into this X11 window\n"
    "  --no-display         no picture\n"
    "  --no-audio           no sound\n"
    "  --sync audio|video|ext   master clock\n"
    "  --aspect R           display shape: 0 the picture's own, > 0 forced, < 0 fill\n"
    "  --exit-at-end        quit when the input ends\n"
    "  --duration SECONDS   quit after playing this long\n"
    "  --log-level NAME     quiet, panic, fatal, error, warning, info, verbose, debug, trace\n"
    "  --log-file FILE      append the log to FILE\n"
    "  --info               print the description of the input and quit\n"
    "  --test-sources       offer the capture test devices (\"Test Pattern\", \"Test Tone\")\n"
    "  --stats              print the picture figures as one JSON object at exit\n";

const char *const LevelNames[] = {"quiet", "panic", "fatal",   "error", "warning",
                                  "info",  "verbose", "debug", "trace"};

struct TSettings {
  std::string Input, Format, Options, LogFile;
  uintptr_t Window = 0;
  bool NoDisplay = false, NoAudio = false, ExitAtEnd = false, Info = false, TestSources = false;
  bool Stats = false;
  int Sync = -1;
  double Aspect = 0, Duration = 0;
  bool AspectSet = false;
  TLogLevel Level = llInfo;
};

std::atomic<bool> Interrupted{false};

bool ParseSwitches(int argc, char **argv, TSettings &s) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zivplay: %s needs a value\n", a.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    auto number = [&](double &into) {
      const char *v = value();
      char *end = nullptr;
      if (!v) return false;
      into = std::strtod(v, &end);
      if (end == v || *end) {
        std::fprintf(stderr, "zivplay: %s needs a number, not \"%s\"\n", a.c_str(), v);
        return false;
      }
      return true;
    };
    const char *v = nullptr;
    if (a == "--format") {
      if (!(v = value())) return false;
      s.Format = v;
    } else if (a == "--options") {
      if (!(v = value())) return false;
      s.Options = v;
    } else if (a == "--window") {
      if (!(v = value())) return false;
      char *end = nullptr;
      s.Window = std::strtoull(v, &end, 0);
      if (end == v || *end || !s.Window) {
        std::fprintf(stderr, "zivplay: --window needs an X11 window id, not \"%s\"\n", v);
        return false;
      }
    } else if (a == "--no-display") {
      s.NoDisplay = true;
    } else if (a == "--no-audio") {
      s.NoAudio = true;
    } else if (a == "--sync") {
      if (!(v = value())) return false;
      if (!std::strcmp(v, "audio")) s.Sync = 0;
      else if (!std::strcmp(v, "video")) s.Sync = 1;
      else if (!std::strcmp(v, "ext")) s.Sync = 2;
      else {
        std::fprintf(stderr, "zivplay: --sync takes audio, video or ext, not \"%s\"\n", v);
        return false;
      }
    } else if (a == "--aspect") {
      if (!number(s.Aspect)) return false;
      s.AspectSet = true;
    } else if (a == "--exit-at-end") {
      s.ExitAtEnd = true;
    } else if (a == "--duration") {
      if (!number(s.Duration)) return false;
    } else if (a == "--log-level") {
      if (!(v = value())) return false;
      int found = -1;
      for (int l = 0; l <= llTrace; ++l)
        if (!strcasecmp(v, LevelNames[l])) found = l;
      if (found < 0) {
        std::fprintf(stderr, "zivplay: unknown log level \"%s\"\n", v);
        return false;
      }
      s.Level = TLogLevel(found);
    } else if (a == "--log-file") {
      if (!(v = value())) return false;
      s.LogFile = v;
    } else if (a == "--info") {
      s.Info = true;
    } else if (a == "--test-sources") {
      s.TestSources = true;
    } else if (a == "--stats") {
      s.Stats = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      std::exit(0);
    } else if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "zivplay: unknown switch %s\n", a.c_str());
      return false;
    } else if (s.Input.empty()) {
      s.Input = a;
    } else {
      std::fprintf(stderr, "zivplay: one input only (\"%s\" and \"%s\")\n", s.Input.c_str(), a.c_str());
      return false;
    }
  }
  if (s.Input.empty()) std::fputs("zivplay: no input given\n", stderr);
  return !s.Input.empty();
}

double Milliseconds(int64_t microseconds) { return double(microseconds) / 1000.0; }

// One line of JSON on stdout. The latency figures exist only for inputs stamped with the wall
// clock (capture inputs); other inputs have none.
void PrintStats(const TPlayerStatsSnapshot &f, bool wallClockInput) {
  std::printf("{\"frames_shown\": %lld, \"frames_dropped_early\": %lld, "
              "\"frames_dropped_late\": %lld, \"open_to_first_picture_ms\": ",
              static_cast<long long>(f.FramesShown), static_cast<long long>(f.FramesDroppedEarly),
              static_cast<long long>(f.FramesDroppedLate));
  if (f.OpenToFirstPicture >= 0)
    std::printf("%.1f", Milliseconds(f.OpenToFirstPicture));
  else
    std::printf("null");
  if (wallClockInput) {
    if (f.LatencySamples > 0)
      std::printf(", \"latency_ms_median\": %.1f, \"latency_ms_p95\": %.1f",
                  Milliseconds(f.LatencyMedian), Milliseconds(f.LatencyP95));
    else
      std::printf(", \"latency_ms_median\": null, \"latency_ms_p95\": null");
  }
  std::printf("}\n");
  std::fflush(stdout);
}

int Play(const TSettings &s) {
  TFFLogger logger;
  logger.SetLogLevel(s.Level);
  logger.SetOnLog([](const TFFBaseComponent *, int, TLogLevel, const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  if (!s.LogFile.empty()) {
    logger.SetLogFile(s.LogFile);
    logger.SetLogToFile(true);
  }
  if (s.TestSources) SetTestSourcesEnabled(true);
  RegisterOwnInputFormat(CaptureInputFormat());

  TZIVadaru player;
  player.SetName("zivplay");
  if (!player.LoadLibraries(ExeDir() + "LibAV")) return 1;

  std::atomic<bool> done{false};
  int result = 0;
  auto started = std::chrono::steady_clock::now();
  bool playing = false;
  player.OnOpenFailed = [&](TFFBaseComponent *) {
    result = 1;
    done = true;
  };
  // Whether the input's timestamps are wall-clock ones; known once it is open.
  bool wallClockInput = false;
  player.OnFileOpen = [&](TFFBaseComponent *, int64_t, int, int, int &, int &) {
    if (TPlaySession *session = player.Session) wallClockInput = session->IsCaptureDevice;
    if (s.Info) {
      std::fputs(player.Decoder()->FileInfoText().c_str(), stdout);
      std::fputc('\n', stdout);
      done = true;
    }
  };
  player.OnState = [&](TFFBaseComponent *, TPlayState state) {
    if (state == psPlay && !playing) {
      playing = true;
      started = std::chrono::steady_clock::now();
    }
    if ((state == psEnd && s.ExitAtEnd) || state == psStop) done = true;
  };

  if (s.NoDisplay || s.Info) player.DisableDisplay = true;
  if (s.NoAudio) player.DisableAudio = true;
  if (s.Sync >= 0) player.SetSyncType(s.Sync);
  if (s.AspectSet) player.SetAspectRatio(s.Aspect);
  if (!s.Options.empty()) player.ParseOptions(s.Options);
  try {
    player.SetInputFormat(s.Format);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "zivplay: %s\n", e.what());
    return 1;
  }
  if (!player.Open(s.Input, s.Window, s.Info)) {
    std::fprintf(stderr, "zivplay: %s\n", player.LastErrorMessage().c_str());
    return 1;
  }

  while (!done && !Interrupted) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (playing && s.Duration > 0 &&
        std::chrono::steady_clock::now() - started > std::chrono::duration<double>(s.Duration))
      break;
  }
  player.OnState = nullptr;
  player.OnFileOpen = nullptr;
  player.OnOpenFailed = nullptr;
  player.Stop(true);
  if (s.Stats) PrintStats(player.Video.Stats.Snapshot(), wallClockInput);
  if (result) std::fprintf(stderr, "zivplay: %s\n", player.LastErrorMessage().c_str());
  return result;
}

} // namespace
} // namespace ziv

int main(int argc, char **argv) {
  ziv::TSettings settings;
  if (!ziv::ParseSwitches(argc, argv, settings)) {
    std::fputs(ziv::Usage, stderr);
    return 2;
  }
  std::signal(SIGINT, [](int) {
    ziv::Interrupted = true;
    ziv::AppTerminating = true;
  });
  std::signal(SIGTERM, [](int) {
    ziv::Interrupted = true;
    ziv::AppTerminating = true;
  });
  int result = ziv::Play(settings);
  ziv::ShutdownLogging();
  return result;
}
