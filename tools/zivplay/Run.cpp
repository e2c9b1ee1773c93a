#include "Run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Controls.h"
#include "Display.h"
#include "Messages.h"
#include "WaylandWindow.h"
#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "inspect/FFDecode.h"
#include "log/FFLog.h"
#include "options/FFmpegOpt.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/EngineThreads.h"
#include "player/FFPlay.h"

namespace ziv {

namespace {

// The main loop looks at the end conditions (a signal, --duration) at least this often; calls
// handed to the main thread ring it awake at once.
constexpr int MainLoopStepMs = 50;

const char *const NoDevicesText = "zivplay: no capture devices found\n";
const char *const BadOptionsText = "--options: %s";
const char *const NoSuchTrackText = "--%s-track %d: the input has %zu %s track%s";
// The stream specifiers of the Nth track of a kind (N - 1).
const char *const AudioTrackSpecifier = "a:%d";
const char *const VideoTrackSpecifier = "v:%d";
const char *const NoTrackOfThatNumberText = "--%s-track %d: the input has no %s track %d";
const char *const WindowTitleText = "%s - zivplay";
const char *const WaylandWindowFailedText = "zivplay's own Wayland window cannot be made: %s";
const char *const WaylandConnectionLostText = "the connection to the Wayland compositor was lost";

constexpr int64_t Second = 1000000;

// The window is named by the input's last part, as players name theirs.
std::string WindowTitle(const std::string &input) {
  size_t slash = input.find_last_of('/');
  std::string base = slash == std::string::npos || slash + 1 == input.size() ? input : input.substr(slash + 1);
  return StrPrintf(WindowTitleText, base.c_str());
}

// The settings of the playback switches, for the open to come.
void ApplyPlaybackSwitches(TZIVadaru &player, const TSettings &s) {
  if (s.Start >= 0) player.StartPosition = int64_t(s.Start * Second);
  player.LoopCount = s.Loop;
  player.PlaybackSpeed = s.Speed;
  if (s.Volume >= 0) player.AudioVolume = int(s.Volume * MaxAudioVolume / 100.0 + 0.5);
  if (!s.SubFile.empty()) player.SubtitleFile = s.SubFile;
  if (!s.VideoFilters.empty()) player.VideoFilters = s.VideoFilters;
  if (!s.AudioFilters.empty()) player.AudioFilters = s.AudioFilters;
  // The Nth of a kind is the stream specifier's N-1; 0 leaves the kind out. A subtitle track
  // may be a file's, listed after the input's own: it is chosen once the input is open.
  if (s.AudioTrack == 0) player.DisableAudio = true;
  if (s.AudioTrack > 0) player.WantedStreamSpec[AVMEDIA_TYPE_AUDIO] = StrPrintf(AudioTrackSpecifier, s.AudioTrack - 1);
  if (s.VideoTrack == 0) player.DisableVideo = true;
  if (s.VideoTrack > 0) player.WantedStreamSpec[AVMEDIA_TYPE_VIDEO] = StrPrintf(VideoTrackSpecifier, s.VideoTrack - 1);
  if (s.SubTrack == 0) player.DisableSubtitle = true;
}

// Plays the tracks asked for once the input's are known; why not, when it has too few.
std::string ChooseTracks(TZIVadaru &player, const TSettings &s) {
  std::vector<TStreamEntry> streams = player.Streams();
  // Without a list of the streams there is nothing to check the numbers against.
  if (streams.empty()) return {};
  const struct {
    AVMediaType Kind;
    int Wanted;
    const char *Switch, *Name;
  } asked[] = {{AVMEDIA_TYPE_AUDIO, s.AudioTrack, "audio", "audio"},
               {AVMEDIA_TYPE_VIDEO, s.VideoTrack, "video", "video"},
               {AVMEDIA_TYPE_SUBTITLE, s.SubTrack, "sub", "subtitle"}};
  for (const auto &a : asked) {
    if (a.Wanted <= 0) continue;
    std::vector<TStreamEntry> ofKind;
    for (const TStreamEntry &e : streams)
      if (e.Kind == a.Kind) ofKind.push_back(e);
    if (size_t(a.Wanted) > ofKind.size())
      return StrPrintf(NoSuchTrackText, a.Switch, a.Wanted, ofKind.size(), a.Name, ofKind.size() == 1 ? "" : "s");
    const TStreamEntry &wanted = ofKind[size_t(a.Wanted) - 1];
    if (!wanted.Playing && !player.SelectStream(a.Kind, wanted.Index)) return player.LastErrorMessage();
  }
  return {};
}

// The track switch whose stream the open did not find (the engine logged its specifier as
// matching nothing); empty when none.
std::string MissingTrack(TZIVadaru &player, const TLastError &lastError, const TSettings &s) {
  std::string said = Reason(player, lastError, "");
  const struct {
    int Wanted;
    const char *Switch, *Name, *Specifier;
  } asked[] = {{s.AudioTrack, "audio", "audio", AudioTrackSpecifier},
                 {s.VideoTrack, "video", "video", VideoTrackSpecifier}};
  for (const auto &a : asked) {
    if (a.Wanted <= 0) continue;
    std::string spec = StrPrintf(a.Specifier, a.Wanted - 1);
    if (said.find(StrPrintf(SpecifierMatchesNothingText, spec.c_str(), a.Name)) != std::string::npos)
      return StrPrintf(NoTrackOfThatNumberText, a.Switch, a.Wanted, a.Name, a.Wanted);
  }
  return {};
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
  // An option the libraries do not know is no silent failure: the run stops as for a bad
  // switch, with the libraries' own line on the log.
  if (!s.Options.empty() && !player.ParseOptions(s.Options)) {
    outcome = Failed(2, StrPrintf(BadOptionsText, FirstOf({LastOptionError(), s.Options}).c_str()));
    return false;
  }
  ApplyPlaybackSwitches(player, s);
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

} // namespace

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
  TPlayerControls controls(player);
  player.OnWindowInput = [&](TFFBaseComponent *, const TWindowInput &input) {
    controls.Handle(input);
    if (controls.QuitAsked()) done = true;
  };
  // A track number the input does not have ends the run as a bad switch does.
  std::string trackFailure;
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
  player.OnFileOpen = [&](TFFBaseComponent *, int64_t duration, int, int, int &, int &) {
    controls.SetDuration(duration);
    trackFailure = ChooseTracks(player, s);
    if (!trackFailure.empty()) {
      done = true;
      return;
    }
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
    if (!ownWindow->Open(WindowTitle(s.Input)))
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
  // The window is named and made fullscreen once it is there, with the first picture.
  bool windowDressed = s.NoDisplay || s.Window || ownWindow;
  while (!done && !Interrupted) {
    ProcessMessages();
    WakeUp().Wait(std::chrono::milliseconds(MainLoopStepMs));
    // The play thread makes the window at the first picture it draws, which may come after
    // the first one queued: until then there is no window to name, and it is tried again.
    if (!windowDressed && player.Video.LastPictureWidth > 0 && player.SetWindowTitle(WindowTitle(s.Input))) {
      windowDressed = true;
      if (s.Fullscreen && !player.SetFullscreen(true)) controls.Tell(NoFullscreenText);
    }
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
  player.OnWindowInput = nullptr;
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
  if (!trackFailure.empty()) return Failed(2, trackFailure);
  if (connectionLost) return Failed(1, WaylandConnectionLostText);
  // The open failed: the player remembered why (a failure of the open is always reported).
  if (!opened) {
    // A track asked for that the input lacks left it nothing to play: a bad switch value.
    if (std::string why = MissingTrack(player, lastError, s); !why.empty()) return Failed(2, why);
    return Failed(1, Reason(player, lastError, "the input could not be opened"));
  }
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

} // namespace ziv
