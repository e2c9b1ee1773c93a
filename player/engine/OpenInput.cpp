// Opening the input of a session: the format context with its interrupt callback and
// options, the stream information, the per-input decisions, the stream choice and the
// opening of the chosen streams.
#include <climits>
#include <cstdio>
#include <cstring>

#include "binding/FFLoad.h"
#include "log/LibraryErrorWatch.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/LiveInput.h"
#include "player/engine/NamedPipeInput.h"
#include "player/engine/OpenFailure.h"
#include "player/engine/Reconnect.h"
#include "player/engine/StreamComponents.h"
#include "player/engine/StreamSwitch.h"

namespace ziv {

namespace {

std::string Format(const char *fmt, const char *a, const char *b = "") {
  char text[2048];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

// Step 18: every stream is discarded until it is opened; the wanted stream specifiers pick
// a stream of their type, and the best stream of each type is found around them.
void ChooseStreams(TFFBasePlayer &player, AVFormatContext *ic, int (&chosen)[AVMEDIA_TYPE_NB]) {
  int wanted[AVMEDIA_TYPE_NB];
  std::string specs[AVMEDIA_TYPE_NB];
  for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
    wanted[type] = -1;
    chosen[type] = -1;
    specs[type] = player.WantedStreamSpec[type];
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream *st = ic->streams[i];
    st->discard = AVDISCARD_ALL;
    int type = st->codecpar->codec_type;
    if (type >= 0 && type < AVMEDIA_TYPE_NB && !specs[type].empty() && wanted[type] == -1 &&
        avformat_match_stream_specifier(ic, st, specs[type].c_str()) > 0)
      wanted[type] = int(i);
  }
  for (int type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                   AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT}) {
    if (specs[type].empty() || wanted[type] != -1) continue;
    GetLogger()->LogFmt(&player, llError, SpecifierMatchesNothingText, specs[type].c_str(),
                        av_get_media_type_string(AVMediaType(type)));
    wanted[type] = INT_MAX; // no stream of this type will be found
  }
  int &video = chosen[AVMEDIA_TYPE_VIDEO], &audio = chosen[AVMEDIA_TYPE_AUDIO];
  if (!player.VideoLeftOut())
    video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, wanted[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
  if (!player.DisableAudio)
    audio = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, wanted[AVMEDIA_TYPE_AUDIO], video, nullptr, 0);
  if (!player.DisableVideo && !player.DisableDisplay && !player.DisableSubtitle)
    chosen[AVMEDIA_TYPE_SUBTITLE] =
        av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, wanted[AVMEDIA_TYPE_SUBTITLE],
                            audio >= 0 ? audio : video, nullptr, 0);
}

// Why nothing can be played, most specific first.
std::string NothingToPlay(TFFBasePlayer &player, TPlaySession &s) {
  bool audio = player.DisableAudio, video = player.DisableVideo, display = player.DisableDisplay;
  if (audio && (video || display)) return NothingToPlayText;
  if (audio) return NoVideoWhileAudioDisabledText;
  if (display) return NoAudioWhileDisplayDisabledText;
  if (video) return NoAudioWhileVideoDisabledText;
  return Format(OpenFailedText, s.FileName.c_str());
}

bool OwnFormat(const AVInputFormat *format) {
  return format && FindOwnInputFormat(format->name) == format;
}

// What opening an input needs of a session, so that an input can also be opened to be looked
// at without one.
struct TOpenTarget {
  const std::string &FileName;         // for messages
  const char *FileNameForLibrary;
  const AVInputFormat *InputFormat;
  const std::atomic<int> *AbortRequest; // none without a session
  // A try to open a lost input again: its failure is handed back here instead of being
  // reported as an error, since a source that is down fails every try alike.
  std::string *QuietFailure = nullptr;
  // Ask RTSP for TCP (a try after UDP delivered nothing).
  bool RtspOverTcp = false;
  // A session's copy of the host's format options: filled by its first open, given to the
  // opens after a drop instead of the player's own, which the first open used up.
  TDictionary *SessionOptions = nullptr;
  // A try to open a lost input again: the host's handlers saw the input at its open.
  bool Reopen = false;
  bool Aborted() const { return AbortRequest && *AbortRequest; }
  const TDictionary &HostOptions(const TFFBasePlayer &player) const {
    return SessionOptions && QuietFailure ? *SessionOptions : player.Options.FormatOptions;
  }
};

void ReportOpenError(TFFBasePlayer &player, const TOpenTarget &target, const std::string &text) {
  if (target.QuietFailure)
    *target.QuietFailure = text;
  else
    player.ReportError(text, true);
}

// Steps 1 to 9 up to the context: the input opened with the format options, and the pipe it
// reads from when it is a named pipe (it must outlive the context).
int OpenFormat(TFFBasePlayer &player, const TOpenTarget &target, TFormatContextPtr &opened,
               TFileDescriptor &pipe) {
  TFormatContextPtr context(avformat_alloc_context());
  if (!context) {
    GetLogger()->Log(&player, llFatal, ContextAllocFailedText);
    return AVERROR(ENOMEM);
  }
  // An own input format's options live under the component set's own context class.
  if (OwnFormat(target.InputFormat)) context->av_class = OwnFormatClass();
  context->interrupt_callback = AVIOInterruptCB{InterruptCallback, &player};

  TDictionary options;
  {
    std::lock_guard guard(player.OptionsLock);
    av_dict_copy(options.Ref(), target.HostOptions(player).Get(), 0);
    if (target.SessionOptions && !target.QuietFailure)
      av_dict_copy(target.SessionOptions->Ref(), options.Get(), 0);
  }
  if (target.RtspOverTcp) av_dict_set(options.Ref(), "rtsp_transport", "tcp", AV_DICT_DONT_OVERWRITE);
  bool scanAdded = false;
  if (!options.Value("scan_all_pmts")) {
    av_dict_set(options.Ref(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scanAdded = true;
  }
  std::vector<std::string> liveAdded;
  if (MayBeLiveAddress(target.FileNameForLibrary, target.InputFormat))
    liveAdded = AddLiveOpenOptions(options);
  ClearIoInterrupt();
  player.IoStartTime = av_gettime_relative();
  std::string libraryName = target.FileNameForLibrary;
  int ret = OpenNamedPipe(target.FileNameForLibrary, context->interrupt_callback, pipe, libraryName);
  if (ret < 0) {
    player.IoStartTime = IoNotTimed;
    ReportOpenError(player, target, IoErrorText(target.FileName, ret));
    pipe.reset();
    return -1;
  }
  TLibraryErrorWatch watch; // for the failure text: the cause may be in a line on the way
  AVFormatContext *ic = context.release();
  OpenInputInProgress = true;
  try {
    ret = avformat_open_input(&ic, libraryName.c_str(), target.InputFormat, options.Ref());
  } catch (...) {
    OpenInputInProgress = false;
    throw;
  }
  OpenInputInProgress = false;
  player.IoStartTime = IoNotTimed;
  context.reset(ic); // the library freed it on failure
  if (ret < 0) {
    ReportOpenError(player, target,
                    OpenFailureText(player, target.FileName, libraryName, ret, target.Aborted()));
    pipe.reset();
    return -1;
  }
  if (pipe.get() >= 0) {
    // The input keeps its own name for everyone who asks the context.
    av_freep(&ic->url);
    ic->url = av_strdup(target.FileNameForLibrary);
  }
  if (target.Aborted()) return -1;
  if (scanAdded) av_dict_set(options.Ref(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  for (const std::string &key : liveAdded)
    av_dict_set(options.Ref(), key.c_str(), nullptr, AV_DICT_MATCH_CASE);
  // The first open said so already.
  if (!target.QuietFailure)
    for (const auto &[key, value] : options.Entries())
      GetLogger()->LogFmt(&player, llError, OptionIgnoredText, key.c_str());
  if (player.GenPts) ic->flags |= AVFMT_FLAG_GENPTS;
  av_format_inject_global_side_data(ic);
  opened = std::move(context);
  return 0;
}

// Step 10: the stream information, read with the per-stream codec options.
int ReadStreamInfo(TFFBasePlayer &player, const TOpenTarget &target, AVFormatContext *ic) {
  // Owned here on every path, the early return of a stop included.
  TStreamOptions streamOptions;
  try {
    std::lock_guard guard(player.OptionsLock);
    streamOptions = StreamInfoOptions(ic, player.Options.CodecOptions.Get());
  } catch (const EStreamSpecifierError &e) {
    ReportOpenError(player, target, e.what());
    return -1;
  }
  // Before the host's last word on the context: what it sets there wins too.
  if (IsLiveNetworkInput(ic)) {
    std::lock_guard guard(player.OptionsLock);
    ApplyLiveAnalysis(ic, target.HostOptions(player));
  }
  // The host's handler saw the input at its open; a try to open it again is the engine's.
  if (player.OnBeforeFindStreamInfo && !target.Reopen)
    player.DeliverEvent(&TFFBasePlayer::DoBeforeFindStreamInfo, "OnBeforeFindStreamInfo");
  if (target.Aborted()) return -1;
  ClearIoInterrupt();
  player.IoStartTime = av_gettime_relative();
  int ret = avformat_find_stream_info(ic, streamOptions.Data());
  player.IoStartTime = IoNotTimed;
  if (ret < 0) {
    std::string text = Format(NoCodecParametersText, target.FileName.c_str());
    // A wait that was cut short says so; the library's own code says nothing more here.
    if (TIoInterrupt cause = TakeIoInterrupt(); cause != ioNone)
      text += std::string(": ") + IoInterruptText(cause);
    ReportOpenError(player, target, text);
    return -1;
  }
  return target.Aborted() ? -1 : 0;
}

// Steps 11 to 17: what the input is and where it starts.
void InspectInput(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic) {
  if (ic->pb) {
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
  }
  const AVInputFormat *format = ic->iformat;
  bool discontinuous = format->flags & AVFMT_TS_DISCONT;
  if (player.SeekByBytes < 0)
    player.SeekByBytes = discontinuous && std::strcmp("ogg", format->name) != 0 ? 1 : 0;
  s.MaxFrameDuration = discontinuous ? MaxFrameDurationDiscontinuous : MaxFrameDurationContinuous;
  s.IsImageSequence = std::strcmp(format->name, "image2") == 0;
  s.IsCaptureDevice = IsCaptureDeviceFormat(format->name);
  s.StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  s.MediaDuration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
  // Sought to by the demux thread once the streams are open: it reads from the key picture
  // before it, and the decoders cut what comes before the start position.
  if (int64_t start = player.StartPosition; start != AV_NOPTS_VALUE)
    s.StartTarget = start + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
  s.Realtime = IsRealtime(ic);
  s.LiveNetwork = IsLiveNetworkInput(ic);
  s.LiveTimeline.SetUntimed(s.LiveNetwork && HasNoTimestamps(ic));
  s.LiveTimeline.SetSegmented(s.LiveNetwork && IsSegmentedInput(ic));
  av_dump_format(ic, 0, s.FileNameForLibrary, 0);
}

// RTSP over UDP that delivers nothing at all (a firewall between camera and viewer) would hold
// the wait for the stream information for good. When the player reconnects live inputs, that
// wait lasts StallTimeout, and then the input is opened once more, over TCP.
bool MayFallBackToTcp(TFFBasePlayer &player, const AVFormatContext *ic) {
  if (!player.Reconnect || !ic->iformat || std::strcmp(ic->iformat->name, "rtsp") != 0) return false;
  std::lock_guard guard(player.OptionsLock);
  return player.Options.FormatOptions.Value("rtsp_transport") == nullptr;
}

int ReadStreamInfoOrTcp(TFFBasePlayer &player, TPlaySession &s, TOpenTarget &target) {
  AVFormatContext *ic = s.FormatContext.get();
  if (!MayFallBackToTcp(player, ic)) return ReadStreamInfo(player, target, ic);
  std::string overUdp;
  TOpenTarget first = target;
  first.QuietFailure = &overUdp;
  s.ReconnectTryDeadline = av_gettime_relative() + int64_t(player.StallTimeout) * 1000;
  int ret = ReadStreamInfo(player, first, ic);
  s.ReconnectTryDeadline = 0;
  if (ret == 0 || target.Aborted()) return ret;
  GetLogger()->LogFmt(&player, llInfo, RtspOverTcpText, s.FileName.c_str());
  player.FormatContext = nullptr;
  s.FormatContext.reset();
  target.RtspOverTcp = true;
  TFormatContextPtr context;
  if ((ret = OpenFormat(player, target, context, s.InputPipe)) < 0) return ret;
  s.FormatContext = std::move(context);
  player.FormatContext = s.FormatContext.get();
  return ReadStreamInfo(player, target, s.FormatContext.get());
}

int OpenInputSteps(TFFBasePlayer &player, TPlaySession &s) {
  s.Eof = 0;
  TOpenTarget target{s.FileName, s.FileNameForLibrary, s.InputFormat, &s.AbortRequest};
  target.SessionOptions = &s.OpenFormatOptions;
  TFormatContextPtr context;
  int ret = OpenFormat(player, target, context, s.InputPipe);
  if (ret < 0) return ret;
  AVFormatContext *ic = context.get();
  s.FormatContext = std::move(context);
  player.FormatContext = ic;
  if (player.FindStreamInfo && (ret = ReadStreamInfoOrTcp(player, s, target)) < 0) return ret;
  ic = s.FormatContext.get();
  InspectInput(player, s, ic);

  int chosen[AVMEDIA_TYPE_NB];
  ChooseStreams(player, ic, chosen);
  s.ShowMode = player.ShowModeSetting.load();
  // Audio first: its device is open before pictures start to be timed against it.
  if (chosen[AVMEDIA_TYPE_AUDIO] >= 0) StreamComponentOpen(player, s, chosen[AVMEDIA_TYPE_AUDIO]);
  int video = -1;
  if (chosen[AVMEDIA_TYPE_VIDEO] >= 0) video = StreamComponentOpen(player, s, chosen[AVMEDIA_TYPE_VIDEO]);
  if (s.ShowMode == 0) s.ShowMode = video >= 0 ? 1 : 2;
  if (chosen[AVMEDIA_TYPE_SUBTITLE] >= 0)
    StreamComponentOpen(player, s, chosen[AVMEDIA_TYPE_SUBTITLE]);
  player.OpenSubtitleFiles(s);
  if (s.VideoStream < 0 && s.AudioStream < 0) {
    player.ReportError(NothingToPlay(player, s), true, llFatal);
    return -1;
  }
  // What a host may list from OnFileOpen on.
  NoteStreams(s);
  // Decided for this input alone: the setting keeps the host's choice for the next open.
  int infinite = player.InfiniteBuffer;
  s.InfiniteBuffer = infinite >= 0 ? infinite : s.Realtime || s.LiveNetwork ? 1 : 0;
  player.PictureQueuedEvent.SetEvent();
  if (s.WaitOpen) {
    s.OpenStatus = 1;
    return 0;
  }
  // A stop that came while the input was opened cancels the open: it fails like any other.
  if (!player.PublishSession(&s, true)) return -1;
  s.OpenStatus = 1;
  player.StartPlaybackFromReader();
  return 0;
}

} // namespace

int OpenInput(TFFBasePlayer &player, TPlaySession &s) {
  int ret = OpenInputSteps(player, s);
  if (ret < 0 && s.OpenInCaller) FinishRead(player, s, ret, nullptr);
  return ret;
}

int OpenInputToInspect(TFFBasePlayer &player, const std::string &fileName,
                       TInspectedInput &input) {
  std::string libraryName;
  try {
    libraryName = FileNameToLibrary(fileName);
  } catch (const EFileNameTooLong &e) {
    player.ReportError(e.what(), true);
    return -1;
  }
  TOpenTarget target{fileName, libraryName.c_str(), player.InputFormat, nullptr};
  int ret = OpenFormat(player, target, input.Context, input.Pipe);
  if (ret < 0) return ret;
  return ReadStreamInfo(player, target, input.Context.get());
}

int ReopenInput(TFFBasePlayer &player, TPlaySession &s, bool rtspOverTcp, TFormatContextPtr &opened,
                std::string &failure, bool &formatOpened) {
  formatOpened = false;
  TOpenTarget target{s.FileName, s.FileNameForLibrary, s.InputFormat, &s.AbortRequest, &failure,
                     rtspOverTcp, &s.OpenFormatOptions, true};
  TFileDescriptor pipe;
  TFormatContextPtr context;
  int ret = OpenFormat(player, target, context, pipe);
  if (ret < 0) return ret;
  // A named pipe is no network input; its descriptor would not outlive this call.
  if (pipe.get() >= 0) return -1;
  formatOpened = true;
  if (player.FindStreamInfo && (ret = ReadStreamInfo(player, target, context.get())) < 0) return ret;
  if (AVIOContext *pb = context->pb) {
    pb->eof_reached = 0;
    pb->error = 0;
  }
  opened = std::move(context);
  return 0;
}

} // namespace ziv
