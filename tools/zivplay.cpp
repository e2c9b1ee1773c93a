// zivplay: plays a file, a network address or a device with the player component, in its own
// window or in an X11 window given by id, and prints the media libraries' log on stderr.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <strings.h>
#include <thread>

#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "inspect/FFDecode.h"
#include "log/FFLog.h"
#include "log/LogMessage.h"
#include "options/FFmpegOpt.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/EngineThreads.h"
#include "player/FFPlay.h"
#include "player/video/OpenGLProbe.h"

#include "ProgramInfo.h"
#include "WaylandWindow.h"

namespace ziv {
namespace {

const char *const UsageLine = "Usage: zivplay [OPTION]... INPUT\n"
                              "  or:  zivplay --list-devices [--test-sources]\n";

const char *const Help =
    "Play a file, a network address or a capture device with the Lumacap player,\n"
    "in a window of its own or in a given X11 window.\n"
    "\n"
    "Input:\n"
    "  --format NAME           input format (e.g. lavfi, capture, video4linux2)\n"
    "  --options \"TEXT\"        options in the media libraries' command-line form\n"
    "  --test-sources          offer the capture test devices \"Test Pattern\" and\n"
    "                          \"Test Tone\"\n"
    "Output:\n"
    "  --window ID             draw into this X11 window\n"
    "  --no-display            no picture\n"
    "  --no-audio              no sound\n"
    "  --sync audio|video|ext  master clock\n"
    "  --aspect R              display shape: 0 the picture's own, above 0 forced,\n"
    "                          below 0 fill the window (a finite number)\n"
    "Recording:\n"
    "  --record FILE           record what plays to FILE while it plays (Matroska,\n"
    "                          or the container of the extension: .mp4, .webm, .ts,\n"
    "                          ...); streams the container holds are copied, others\n"
    "                          and raw capture pictures and sound encoded\n"
    "  --record-options \"TEXT\" options of the recording: -f CONTAINER, -c:v ENCODER,\n"
    "                          -c:a ENCODER (or copy), and encoder or container\n"
    "                          options such as -crf 20\n"
    "  -y, --overwrite         let the recording replace an existing FILE (never the\n"
    "                          input being played)\n"
    "Run:\n"
    "  --exit-at-end           quit when the input ends\n"
    "  --no-reconnect          let a live network input (udp://, rtsp://, srt://, ...)\n"
    "                          end when its connection drops or stalls, instead of\n"
    "                          opening it again\n"
    "  --duration SECONDS      quit after playing this long (a number above 0)\n"
    "  --info                  print the description of the input and quit, without\n"
    "                          playing it\n"
    "  --list-devices          print the capture devices, one per line, as video=NAME\n"
    "                          and audio=NAME with the names the capture input takes,\n"
    "                          and quit (no INPUT)\n"
    "  --stats                 print the picture and sound figures as one JSON line\n"
    "                          at exit\n"
    "  --log-level NAME        quiet, panic, fatal, error, warning, info (default),\n"
    "                          verbose, debug or trace\n"
    "  --log-file FILE         append the log to FILE\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n"
    "Exit status: 0 when a picture was shown or sound was played (with --info: when\n"
    "the description was printed; without a display: pictures were recorded) and the\n"
    "recording asked for was made to the end, 1 otherwise, 2 for bad switches, 128+N\n"
    "when signal N ended it.\n"
    "No display to show pictures on, or a log file that cannot be written, gives 1.\n"
    "\n"
    "Home page and bug reports: <" LUMACAP_HOME_PAGE ">\n";

const char *const Version = "zivplay (Lumacap) " LUMACAP_VERSION "\n"
                            LUMACAP_COPYRIGHT ".\n"
                            "License: " LUMACAP_LICENSE_TEXT ".\n";

const char *const SwitchLevelNames[] = {"quiet", "panic",   "fatal", "error", "warning",
                                        "info",  "verbose", "debug", "trace"};

// --help and --version end the program at once; a failed write (a full disk) is no success.
[[noreturn]] void PrintAndExit(std::initializer_list<const char *> texts) {
  for (const char *text : texts) std::fputs(text, stdout);
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written) std::fputs("zivplay: write error\n", stderr);
  std::exit(written ? 0 : 1);
}

// X11 resource ids, windows among them, have their top three bits clear.
constexpr unsigned long long MaxWindowId = 0x1FFFFFFF;

const char *const NeedsNumberText = "zivplay: %s needs a number, not \"%s\"\n";
const char *const NeedsPositiveText = "zivplay: %s needs a finite number above 0, not \"%s\"\n";
const char *const NeedsFiniteText = "zivplay: %s needs a finite number, not \"%s\"\n";
const char *const NeedsWindowText = "zivplay: --window needs an X11 window id, not \"%s\"\n";
const char *const LogFileNameText = "zivplay: --log-file needs a file name\n";
const char *const NoDevicesText = "zivplay: no capture devices found\n";

// What a numeric switch takes besides a number.
enum class TRange { Finite, Positive };

// The main loop looks at the end conditions (a signal, --duration) at least this often; calls
// handed to the main thread ring it awake at once.
constexpr int MainLoopStepMs = 50;

struct TSettings {
  std::string Input, Format, Options, LogFile, Record, RecordOptions;
  uintptr_t Window = 0;
  bool NoDisplay = false, NoAudio = false, ExitAtEnd = false, Info = false, TestSources = false;
  bool Stats = false, Overwrite = false, ListDevices = false, NoReconnect = false;
  int Sync = -1;
  double Aspect = 0, Duration = 0;
  bool AspectSet = false;
  TLogLevel Level = llInfo;
};

// The signal that asked the program to end, 0 while none did.
std::atomic<int> Interrupted{0};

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
    // NaN, infinities and values outside the switch's meaning are refused, not read as
    // "no limit" or "the default".
    auto number = [&](double &into, TRange range) {
      const char *v = value();
      char *end = nullptr;
      if (!v) return false;
      into = std::strtod(v, &end);
      const char *refused = nullptr;
      if (end == v || *end)
        refused = NeedsNumberText;
      else if (range == TRange::Positive && !(std::isfinite(into) && into > 0))
        refused = NeedsPositiveText;
      else if (!std::isfinite(into))
        refused = NeedsFiniteText;
      if (refused) std::fprintf(stderr, refused, a.c_str(), v);
      return !refused;
    };
    const char *v = nullptr;
    if (a == "--format") {
      if (!(v = value())) return false;
      s.Format = v;
    } else if (a == "--options") {
      if (!(v = value())) return false;
      s.Options = v;
    } else if (a == "--record") {
      if (!(v = value())) return false;
      s.Record = v;
      if (s.Record.empty()) {
        std::fprintf(stderr, "zivplay: --record needs a file name\n");
        return false;
      }
    } else if (a == "--record-options") {
      if (!(v = value())) return false;
      s.RecordOptions = v;
    } else if (a == "--overwrite" || a == "-y") {
      s.Overwrite = true;
    } else if (a == "--window") {
      if (!(v = value())) return false;
      char *end = nullptr;
      // strtoull reads "-1" as the largest id: a sign is refused before it gets there.
      unsigned long long id = std::isdigit(static_cast<unsigned char>(*v)) ? std::strtoull(v, &end, 0) : 0;
      if (!end || *end || !id || id > MaxWindowId) {
        std::fprintf(stderr, NeedsWindowText, v);
        return false;
      }
      s.Window = uintptr_t(id);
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
      if (!number(s.Aspect, TRange::Finite)) return false;
      s.AspectSet = true;
    } else if (a == "--exit-at-end") {
      s.ExitAtEnd = true;
    } else if (a == "--no-reconnect") {
      s.NoReconnect = true;
    } else if (a == "--duration") {
      if (!number(s.Duration, TRange::Positive)) return false;
    } else if (a == "--log-level") {
      if (!(v = value())) return false;
      int found = -1;
      for (int l = 0; l <= llTrace; ++l)
        if (!strcasecmp(v, SwitchLevelNames[l])) found = l;
      if (found < 0) {
        std::fprintf(stderr, "zivplay: unknown log level \"%s\"\n", v);
        return false;
      }
      s.Level = TLogLevel(found);
    } else if (a == "--log-file") {
      if (!(v = value())) return false;
      s.LogFile = v;
      // An empty name would log nowhere without a word.
      if (s.LogFile.empty()) {
        std::fputs(LogFileNameText, stderr);
        return false;
      }
    } else if (a == "--info") {
      s.Info = true;
    } else if (a == "--list-devices") {
      s.ListDevices = true;
    } else if (a == "--test-sources") {
      s.TestSources = true;
    } else if (a == "--stats") {
      s.Stats = true;
    } else if (a == "--help" || a == "-h") {
      PrintAndExit({UsageLine, Help});
    } else if (a == "--version") {
      PrintAndExit({Version});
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
  if ((!s.RecordOptions.empty() || s.Overwrite) && s.Record.empty()) {
    std::fprintf(stderr, "zivplay: %s without --record\n", s.Overwrite ? "--overwrite" : "--record-options");
    return false;
  }
  if (s.ListDevices) {
    if (!s.Input.empty()) std::fprintf(stderr, "zivplay: --list-devices takes no input (\"%s\")\n", s.Input.c_str());
    return s.Input.empty();
  }
  if (s.Input.empty()) std::fputs("zivplay: no input given\n", stderr);
  return !s.Input.empty();
}

double Milliseconds(int64_t microseconds) { return double(microseconds) / 1000.0; }

// One line of JSON on stdout. The latency figures exist only for inputs stamped with the wall
// clock (capture inputs); other inputs have none.
void PrintStats(const TPlayerStatsSnapshot &f, int64_t samplesPlayed, bool wallClockInput,
                const TRecordFigures *recorded) {
  std::printf("{\"frames_shown\": %lld, \"frames_dropped_early\": %lld, "
              "\"frames_dropped_late\": %lld, \"audio_samples_played\": %lld, "
              "\"open_to_first_picture_ms\": ",
              static_cast<long long>(f.FramesShown), static_cast<long long>(f.FramesDroppedEarly),
              static_cast<long long>(f.FramesDroppedLate), static_cast<long long>(samplesPlayed));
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
  if (recorded)
    std::printf(", \"recorded_ms\": %.1f, \"recorded_pictures\": %lld, "
                "\"recorded_pictures_dropped\": %lld, \"recorded_bytes\": %lld",
                Milliseconds(recorded->Duration), static_cast<long long>(recorded->Pictures),
                static_cast<long long>(recorded->DroppedPictures),
                static_cast<long long>(recorded->BytesWritten));
  std::printf("}\n");
  std::fflush(stdout);
}

// The main loop sleeps until another thread hands it a call (a log line for OnLog, an event),
// so that lines go out as fast as they come and a burst does not overflow the log's ring.
// Lives to the end of the process: a thread may still ring it while the program ends.
struct TWakeUp {
  std::mutex Lock;
  std::condition_variable Rung;
  bool Pending = false;
  void Ring() {
    {
      std::lock_guard guard(Lock);
      Pending = true;
    }
    Rung.notify_one();
  }
  void Wait(std::chrono::milliseconds longest) {
    std::unique_lock guard(Lock);
    Rung.wait_for(guard, longest, [this] { return Pending; });
    Pending = false;
  }
};

TWakeUp &WakeUp() {
  static TWakeUp *wakeUp = new TWakeUp;
  return *wakeUp;
}

// How a run ended: the exit status, and the line that says why when it is not 0.
struct TOutcome {
  int Status = 0;
  std::string Why;
};

TOutcome Failed(int status, const std::string &why) { return {status, why}; }

// What the log said last at error level, for a run that must say why it failed: the
// player's remembered error may be a summary ("Failed to open file ...") or missing. Fatal
// lines are such summaries and are not kept.
class TLastError {
public:
  void Saw(TLogLevel level, const std::string &line) {
    if (level != llError) return;
    std::string piece = std::string("[") + LevelNames[level] + "] ";
    size_t at = line.find(piece);
    std::lock_guard guard(lock_);
    text_ = at == std::string::npos ? line : line.substr(at + piece.size());
  }
  std::string Text() const {
    std::lock_guard guard(lock_);
    return text_;
  }

private:
  mutable std::mutex lock_;
  std::string text_;
};

// The first of the reasons that is not empty.
std::string FirstOf(std::initializer_list<std::string> reasons) {
  for (const std::string &r : reasons)
    if (!r.empty()) return r;
  return {};
}

// The player's remembered error, with the last error line of the log when that says more.
std::string Reason(TZIVadaru &player, const TLastError &lastError, const std::string &otherwise) {
  // The lines logged so far are seen first.
  GetLogger()->Flush();
  std::string remembered = player.LastErrorMessage(), logged = lastError.Text();
  if (remembered.empty()) return FirstOf({logged, otherwise});
  if (logged.empty() || remembered.find(logged) != std::string::npos) return remembered;
  return remembered + " (last error: " + logged + ")";
}

const char *const LogFileFailedText = "the log file cannot be written: ";

// Why the log file failed, once the lines logged so far were delivered to it; empty while it
// works or when none was asked for.
std::string LogFileFailure() {
  GetLogger()->Flush();
  std::string error = GetLogger()->LogFileError();
  return error.empty() ? error : LogFileFailedText + error;
}

const char *const VideoDriverVariable = "SDL_VIDEODRIVER";
const char *const AudioDriverVariable = "SDL_AUDIODRIVER";

// SDL falls back on these when no display can be reached: they draw nowhere. One the user
// named is taken as asked for.
const char *const HeadlessVideoDrivers[] = {"offscreen", "dummy", "evdev"};
const char *const NoDisplayText =
    "cannot reach a display (%s), so no picture could be shown; --no-display plays without one";

// Whether a driver variable (one name, or SDL's list "wayland,x11") names the driver.
bool Names(std::string_view variable, const std::string &driver) {
  for (size_t start = 0; start <= variable.size();) {
    size_t end = std::min(variable.find(',', start), variable.size());
    std::string one(variable.substr(start, end - start));
    if (!strcasecmp(one.c_str(), driver.c_str())) return true;
    start = end + 1;
  }
  return false;
}

// The display variables as SDL met them.
std::string DisplayVariables() {
  std::string said;
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char *value = std::getenv(name))
      said += (said.empty() ? "" : ", ") + std::string(name) + "=\"" + value + "\"";
  return said.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : said;
}

// A run asked to show pictures needs a display: SDL is started before the input is opened, so
// that a run without one ends before anything plays. Empty when the display is there.
std::string DisplayFailure(TZIVadaru &player, const TLastError &lastError) {
  if (!player.InitializeSDL()) return Reason(player, lastError, "SDL could not be started");
  std::string driver = player.VideoDriver();
  if (const char *named = std::getenv(VideoDriverVariable); named && Names(named, driver)) return {};
  for (const char *headless : HeadlessVideoDrivers)
    if (!strcasecmp(driver.c_str(), headless)) return StrPrintf(NoDisplayText, DisplayVariables().c_str());
  return {};
}

const char *const RenderDriverVariable = "SDL_RENDER_DRIVER";
const char *const WaylandDriver = "wayland";
const char *const OwnWaylandWindowText =
    "OpenGL of this display draws on the processor (%s) and SDL's Wayland driver draws only "
    "through it: pictures go to a Wayland window of zivplay's own, from shared memory";
const char *const WaylandWindowFailedText = "zivplay's own Wayland window cannot be made: %s";
const char *const WaylandConnectionLostText = "the connection to the Wayland compositor was lost";

// Where SDL could only draw on native Wayland through an OpenGL of the processor, zivplay
// draws its pictures itself; a window id, a driver the user named or OpenGL of a graphics
// processor keep SDL's window. SDL's video runs.
bool WantsOwnWaylandWindow(TZIVadaru &player, const TSettings &s) {
  if (s.NoDisplay || s.Window || strcasecmp(player.VideoDriver().c_str(), WaylandDriver))
    return false;
  for (const char *named : {VideoDriverVariable, RenderDriverVariable})
    if (const char *value = std::getenv(named); value && *value) return false;
  std::string renderer;
  TOpenGLKind kind;
  {
    std::lock_guard window(SDLWindowLock());
    kind = DisplayOpenGLKind(&renderer);
  }
  if (kind != TOpenGLKind::Software) return false;
  GetLogger()->LogFmt(&player, llInfo, OwnWaylandWindowText, renderer.c_str());
  return true;
}

TOutcome Interruption() {
  int signal = Interrupted.load();
  return Failed(128 + signal, std::string("interrupted by ") +
                                  (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM"
                                                                                   : "a signal"));
}

// Sets up a player for the settings; false with the outcome when that fails.
bool Prepare(TZIVadaru &player, const TSettings &s, TOutcome &outcome) {
  if (s.TestSources) SetTestSourcesEnabled(true);
  RegisterOwnInputFormat(CaptureInputFormat());
  player.SetName("zivplay");
  if (!player.LoadLibraries(ExeDir() + "LibAV")) {
    outcome = Failed(1, player.LastErrorMessage());
    return false;
  }
  // The player picks SDL's drivers itself unless told: the variables its users know tell it.
  if (const char *driver = std::getenv(VideoDriverVariable); driver && *driver) player.SetVideoDriver(driver);
  if (const char *driver = std::getenv(AudioDriverVariable); driver && *driver) player.SetAudioDriver(driver);
  if (s.NoDisplay) player.DisableDisplay = true;
  // A recording without a window still records the pictures.
  if (!s.Record.empty()) player.RecordWithoutDisplay = true;
  if (s.NoAudio) player.DisableAudio = true;
  // A live network input that drops comes back by itself unless asked otherwise.
  player.Reconnect = !s.NoReconnect;
  if (s.Sync >= 0) player.SetSyncType(s.Sync);
  if (s.AspectSet) player.SetAspectRatio(s.Aspect);
  if (!s.Options.empty()) player.ParseOptions(s.Options);
  try {
    player.SetInputFormat(s.Format);
  } catch (const std::exception &e) {
    outcome = Failed(1, e.what());
    return false;
  }
  // The first lines (of the libraries' load) have been written by now: a log file that takes
  // no line fails the run before anything is opened.
  if (std::string why = LogFileFailure(); !why.empty()) {
    outcome = Failed(1, why);
    return false;
  }
  return true;
}

// --list-devices: what the viewer's lists show, in the form the capture input's name takes
// (a label tells two devices of one name apart).
TOutcome ListDevices(const TSettings &s) {
  if (s.TestSources) SetTestSourcesEnabled(true);
  // The media libraries carry the log lines a listing may give (a PipeWire that does not
  // answer); the devices are listed also without them.
  FFLoader().SetLibraryPath(ExeDir() + "LibAV");
  FFLoader().LoadLibs(TLibraryKinds{lkAVUtil, lkCRT});
  size_t count = 0;
  for (TCaptureCategory category : {ccVideo, ccAudio}) {
    const char *prefix = category == ccVideo ? "video=" : "audio=";
    for (const TCaptureDevice &device : ListCaptureDevices(category)) {
      std::printf("%s%s\n", prefix, device.Shown().c_str());
      ++count;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Failed(1, "write error");
  if (count == 0) std::fputs(NoDevicesText, stderr);
  return {};
}

// --info: the input is opened and described, not played, so that an input without sound, or
// with nothing the player could play, is described too.
TOutcome Describe(const TSettings &s, const TLastError &lastError) {
  TZIVadaru player;
  TOutcome outcome;
  if (!Prepare(player, s, outcome)) return outcome;
  TInspectedInput input;
  if (OpenInputToInspect(player, s.Input, input) < 0)
    return Interrupted ? Interruption()
                       : Failed(1, Reason(player, lastError, "the input could not be opened"));
  TFFDecoder decoder;
  decoder.AttachContext(input.Context.get());
  std::string text = decoder.FileInfoText();
  decoder.AttachContext(nullptr);
  if (text.empty()) return Failed(1, FirstOf({decoder.LastError(), "the input could not be described"}));
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return {};
}

const char *const LostStateText = "state: lost, the input is being opened again";
const char *const BackStateText = "state: playing again";

TOutcome Play(const TSettings &s, const TLastError &lastError) {
  TZIVadaru player;
  TOutcome outcome;
  if (!Prepare(player, s, outcome)) return outcome;

  std::atomic<bool> done{false}, opened{false};
  auto started = std::chrono::steady_clock::now();
  bool playing = false;
  player.OnOpenFailed = [&](TFFBaseComponent *) { done = true; };
  // Whether the input's timestamps are wall-clock ones; known once it is open.
  bool wallClockInput = false;
  // The recording starts with the playback; a recording that cannot start ends the run, one
  // that fails later leaves the playback going and fails the run at its end.
  std::string recordFailure;
  auto startRecording = [&] {
    std::string recordOptions = s.Overwrite ? std::string(OverwriteOption) + " " + s.RecordOptions : s.RecordOptions;
    if (!player.StartRecording(s.Record, recordOptions)) {
      recordFailure = player.LastErrorMessage();
      done = true;
    }
  };
  // A live network input is analysed only briefly: the size and the parameter sets of its
  // pictures, which a container's header needs, may be known only once the first is decoded.
  bool recordAtFirstPicture = false;
  player.OnFileOpen = [&](TFFBaseComponent *, int64_t, int, int, int &, int &) {
    bool liveVideo = false;
    if (TPlaySession *session = player.Session) {
      // Live network inputs are timed by their arrival, as capture inputs are.
      wallClockInput = session->IsCaptureDevice || session->LiveNetwork;
      liveVideo = session->LiveNetwork && session->VideoSt;
    }
    opened = true;
    if (s.Record.empty()) return;
    if (liveVideo)
      recordAtFirstPicture = true;
    else
      startRecording();
  };
  player.OnRecordFailed = [&](TFFBaseComponent *, const std::string &text) { recordFailure = text; };
  bool lost = false;
  player.OnState = [&](TFFBaseComponent *, TPlayState state) {
    // The engine's own lines say why and for how long; these tell the states as they come.
    if (state == psLost && !lost) GetLogger()->Log(&player, llInfo, LostStateText);
    if (state == psPlay && lost) GetLogger()->Log(&player, llInfo, BackStateText);
    if (state == psLost || state == psPlay) lost = state == psLost;
    if (state == psPlay && !playing) {
      playing = true;
      started = std::chrono::steady_clock::now();
    }
    if ((state == psEnd && s.ExitAtEnd) || state == psStop) done = true;
  };
  // What was heard: the sample frames handed to the sound device, counted on its thread.
  std::atomic<int64_t> samplesPlayed{0};
  player.OnAudioHook = [&](TFFBaseComponent *, int64_t, uint8_t *, int size, int, int channels) {
    if (channels > 0) samplesPlayed += size / (channels * int(sizeof(int16_t)));
  };
  player.AudioHook = true;

  if (!s.NoDisplay)
    if (std::string why = DisplayFailure(player, lastError); !why.empty()) return Failed(1, why);
  // Made after the player and let go before it: the player's handler draws into it.
  std::unique_ptr<TWaylandWindow> ownWindow;
  if (WantsOwnWaylandWindow(player, s)) {
    ownWindow = std::make_unique<TWaylandWindow>([] { WakeUp().Ring(); });
    if (!ownWindow->Open(s.Input + " @ " + player.ClassName() + "." + player.Name()))
      return Failed(1, StrPrintf(WaylandWindowFailedText, ownWindow->Error().c_str()));
    player.HostPictureFormat = THostPictureFormat::RGB32;
    player.OnHostPicture = [window = ownWindow.get()](TFFBaseComponent *,
                                                      std::shared_ptr<const THostPicture> picture) {
      window->Show(std::move(picture));
    };
  }
  if (!player.Open(s.Input, s.Window, false))
    return Interrupted ? Interruption()
                       : Failed(1, Reason(player, lastError, "the input could not be opened"));

  bool connectionLost = false;
  while (!done && !Interrupted) {
    ProcessMessages();
    WakeUp().Wait(std::chrono::milliseconds(MainLoopStepMs));
    if (recordAtFirstPicture && player.Video.LastPictureWidth > 0) {
      recordAtFirstPicture = false;
      startRecording();
    }
    if (ownWindow) {
      int width = 0, height = 0;
      if (ownWindow->TakeResize(width, height)) player.HostWindowResized(width, height);
      // The compositor's close ends the playback as the close of SDL's window does.
      if (ownWindow->Closed()) break;
      if ((connectionLost = ownWindow->Lost())) break;
    }
    if (playing && s.Duration > 0 &&
        std::chrono::steady_clock::now() - started > std::chrono::duration<double>(s.Duration))
      break;
  }
  player.OnState = nullptr;
  player.OnFileOpen = nullptr;
  player.OnOpenFailed = nullptr;
  // The file is completed before the playback ends (its figures are then final).
  player.StopRecording();
  player.OnRecordFailed = nullptr;
  player.Stop(true);
  player.OnHostPicture = nullptr;
  ownWindow.reset();
  player.AudioHook = false;
  player.OnAudioHook = nullptr;
  TPlayerStatsSnapshot figures = player.Video.Stats.Snapshot();
  TRecordFigures recorded = player.RecordFigures();
  if (s.Stats) PrintStats(figures, samplesPlayed, wallClockInput, s.Record.empty() ? nullptr : &recorded);

  // The outcome is judged with every line logged so far seen.
  GetLogger()->Flush();
  if (Interrupted) return Interruption();
  if (connectionLost) return Failed(1, WaylandConnectionLostText);
  // The open failed: the player remembered why (a failure of the open is always reported).
  if (!opened) return Failed(1, Reason(player, lastError, "the input could not be opened"));
  if (!recordFailure.empty()) return Failed(1, recordFailure);
  // Asked for and not completed: it failed at its stop, or ended with nothing in it.
  if (!s.Record.empty() && !recorded.Completed)
    return Failed(1, FirstOf({player.RecordFailure(), "the recording to " + s.Record + " was not completed"}));
  // Opened, but a playback that showed and played nothing is no success either.
  // Without a window, pictures recorded are what the run is for.
  if (figures.FramesShown == 0 && samplesPlayed == 0 && !(recorded.Completed && recorded.Pictures > 0))
    return Failed(1, "nothing was shown or heard from \"" + s.Input + "\": " +
                         FirstOf({lastError.Text(), player.LastErrorMessage(),
                                  "no picture or sound could be decoded"}));
  return {};
}

} // namespace
} // namespace ziv

int main(int argc, char **argv) {
  ziv::TSettings settings;
  if (!ziv::ParseSwitches(argc, argv, settings)) {
    std::fputs(ziv::UsageLine, stderr);
    std::fputs("Try 'zivplay --help' for more information.\n", stderr);
    return 2;
  }
  auto interrupt = [](int signal) {
    ziv::Interrupted = signal;
    ziv::AppTerminating = true;
  };
  std::signal(SIGINT, interrupt);
  std::signal(SIGTERM, interrupt);
  ziv::SetMainThreadWakeHook([] { ziv::WakeUp().Ring(); });
  ziv::TOutcome outcome;
  {
    ziv::TFFLogger logger;
    ziv::TLastError lastError;
    logger.SetLogLevel(settings.Level);
    logger.SetOnLog([&lastError](const ziv::TFFBaseComponent *, int, ziv::TLogLevel level,
                                 const std::string &line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      lastError.Saw(level, line);
    });
    // A log file's own failure is told by its error line and by the run's last line.
    ziv::SetLogNoticeHook([](const std::string &text) {
      if (text != ziv::GetLogger()->LogFileError()) std::fprintf(stderr, "zivplay: %s\n", text.c_str());
    });
    if (!settings.LogFile.empty()) {
      logger.SetLogFile(settings.LogFile);
      logger.SetLogToFile(true);
    }
    // A log file that cannot even be opened fails the run before anything else.
    if (!logger.OpenLogFile())
      outcome = ziv::Failed(1, ziv::LogFileFailure());
    else
      outcome = settings.ListDevices ? ziv::ListDevices(settings)
                : settings.Info      ? ziv::Describe(settings, lastError)
                                     : ziv::Play(settings, lastError);
    // The process's end drops what is still queued: every line logged so far goes out first,
    // so that the line saying how the run ended comes last.
    logger.Flush();
    // Lines the file did not take are a failure of the run, also when it played.
    if (outcome.Status == 0)
      if (std::string why = ziv::LogFileFailure(); !why.empty()) outcome = ziv::Failed(1, why);
    // A signal ends the run whatever else failed on the way out (a log file given up on at
    // the program's end among them).
    if (ziv::Interrupted) outcome = ziv::Interruption();
    logger.SetOnLog(nullptr);
    ziv::SetLogNoticeHook(nullptr);
  }
  if (outcome.Status != 0) std::fprintf(stderr, "zivplay: %s\n", outcome.Why.c_str());
  ziv::ShutdownLogging();
  return outcome.Status;
}
