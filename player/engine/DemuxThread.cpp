// The stream open and the demux thread: reading packets into the queues, seeking, pausing
// network inputs, the end of the media and the read errors.
#include "player/engine/DemuxThread.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>

#include "binding/MyUtils.h"
#include "player/engine/Reconnect.h"
#include "player/engine/SeekProgress.h"
#include "player/engine/SeekTarget.h"
#include "player/engine/StreamSwitch.h"

namespace ziv {

int TimedReadFrame(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, AVPacket *pkt) {
  s.InReadFrame = 1;
  ClearIoInterrupt();
  player.IoStartTime = av_gettime_relative();
  int ret;
  try {
    ret = av_read_frame(ic, pkt);
  } catch (...) {
    s.InReadFrame = 0;
    player.IoStartTime = IoNotTimed;
    throw;
  }
  s.InReadFrame = 0;
  player.IoStartTime = IoNotTimed;
  return ret;
}

namespace {

// Read-ahead bounds: all queues together, and per stream a packet count and a duration.
constexpr int MaxQueueBytes = 15 * 1024 * 1024;
constexpr int MinQueuedPackets = 25;
constexpr double MinQueuedSeconds = 1.0;
// What a paused live input keeps of what goes on arriving.
constexpr int64_t PausedLiveKeepMicroseconds = 1000000;
// Every wait of the demux thread is this short, so it sees an abort within about as long.
constexpr int WaitStepMs = 10;

void Sleep10() { std::this_thread::sleep_for(std::chrono::milliseconds(WaitStepMs)); }

// Set by the interrupt callback on the thread inside the blocking call it ends.
thread_local TIoInterrupt LastIoInterrupt = ioNone;

void WaitForWakeup(TPlaySession &s, SDL_mutex *mutex) {
  TSDLMutexGuard guard(mutex);
  SDL_CondWaitTimeout(s.ReadWakeup.get(), mutex, WaitStepMs);
}

void ClearIoMarks(AVFormatContext *ic) {
  if (!ic->pb) return;
  ic->pb->eof_reached = 0;
  ic->pb->error = 0;
}

// At most `limit` bytes of text, not cutting a UTF-8 sequence.
size_t Utf8Cut(const char *text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t cut = limit;
  while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// At most `limit` characters (code points) of a UTF-8 text.
std::string Utf8Prefix(const std::string &text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((uint8_t(text[i]) & 0xC0) != 0x80 && characters++ == limit) return text.substr(0, i);
  return text;
}

void SetFileNames(TPlaySession &s, const std::string &fileName) {
  s.FileName = Utf8Prefix(fileName, FileNameLength);
  std::string library;
  try {
    library = FileNameToLibrary(fileName);
  } catch (const EFileNameTooLong &) {
    library = fileName; // cut below like any other long name
  }
  size_t length = Utf8Cut(library.c_str(), library.size(), FileNameLength - 1);
  std::memcpy(s.FileNameForLibrary, library.data(), length);
  s.FileNameForLibrary[length] = '\0';
}

bool Finished(int stream, TDecoder &decoder, TPacketQueue &q, TFrameQueue &f) {
  return stream < 0 || (decoder.Finished == q.Serial && FrameQueueRemaining(f) == 0);
}

// Step 12: the input has ended; each open stream gets one null packet to drain its decoder.
void EndOfInput(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, AVPacket *pkt) {
  if (!s.Eof) {
    if (s.VideoStream >= 0) PacketQueuePutNullPacket(s.VideoPackets, pkt, s.VideoStream);
    if (s.AudioStream >= 0) PacketQueuePutNullPacket(s.AudioPackets, pkt, s.AudioStream);
    if (s.SubtitleStream >= 0) PacketQueuePutNullPacket(s.SubtitlePackets, pkt, s.SubtitleStream);
    s.Eof = 1;
  }
  if (s.AudioStream >= 0 && s.AudioPackets.PacketCount == 0) {
    s.AudioPackets.Drained = 1;
    FrameQueueSignal(s.AudioFrames);
  }
  if (!s.IsImageSequence && !s.EofLogged) {
    s.EofLogged = 1;
    GetLogger()->LogFmt(&player, llInfo, EndOfFileText, s.FileName.c_str());
  }
  if (ic->pb) ic->pb->error = 0;
}

// avio_feof reads again when the end mark is set: a read like any other, so IoTimeout limits
// it too (a source that went silent would otherwise hold the read thread for good).
bool TimedFeof(TFFBasePlayer &player, AVIOContext *pb) {
  player.IoStartTime = av_gettime_relative();
  bool atEnd = avio_feof(pb) != 0;
  player.IoStartTime = IoNotTimed;
  return atEnd;
}

// Step 11: a failed read. False when the loop ends (an I/O error with StopOnIoError).
bool ReadFailed(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, AVPacket *pkt, int ret,
                SDL_mutex *waitMutex) {
  if (s.VideoStream >= 0) player.PictureQueuedEvent.SetEvent();
  AVIOContext *pb = ic->pb;
  if (ret == AVERROR_EOF || ret == AVERROR(EPIPE)) {
    EndOfInput(player, s, ic, pkt);
  } else if (ret == AVERROR(EAGAIN)) {
    Sleep10();
    ClearIoMarks(ic);
  } else if (pb && pb->error == AVERROR(EAGAIN)) {
    Sleep10();
    ClearIoMarks(ic);
  } else if (pb && TimedFeof(player, pb)) {
    if (player.EndOnEof)
      EndOfInput(player, s, ic, pkt);
    else
      ClearIoMarks(ic);
  } else {
    if (!s.IsImageSequence && !s.ReadErrorLogged) {
      s.ReadErrorLogged = 1;
      player.ReportError(IoErrorText(ReadErrorPrefix + s.FileName, ret), false);
    }
    if (ret == -1 && player.EndOnReadError) EndOfInput(player, s, ic, pkt);
  }
  if (pb && pb->error) {
    if (player.StopOnIoError) return false;
    ClearIoMarks(ic);
  }
  WaitForWakeup(s, waitMutex);
  return true;
}

// A live network input is joined in the middle of a group of pictures, at the open and after
// each reconnect: what comes before its first key picture cannot be decoded and would only fill
// the log with the decoder's errors (several lines a picture, for up to a second). A source
// that never marks a key picture is given up on after this many pictures.
constexpr int MostPicturesBeforeKey = 90;

bool AwaitingKeyPicture(TPlaySession &s, const AVPacket *pkt) {
  if (!s.LiveNetwork) return false;
  int serial = s.VideoPackets.Serial;
  if (s.VideoKeySerial == serial) return false;
  if ((pkt->flags & AV_PKT_FLAG_KEY) || ++s.PicturesBeforeKey > MostPicturesBeforeKey) {
    s.VideoKeySerial = serial;
    s.PicturesBeforeKey = 0;
    return false;
  }
  return true;
}

void RouteReadPacket(TPlaySession &s, AVPacket *pkt) {
  s.Eof = 0;
  int index = pkt->stream_index;
  AVStream *video = s.VideoSt;
  if (index == s.AudioStream)
    PacketQueuePut(s.AudioPackets, pkt);
  else if (index == s.VideoStream && AwaitingKeyPicture(s, pkt))
    av_packet_unref(pkt);
  else if (index == s.VideoStream && !(video->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    s.VideoPacketsSinceSeek += 1;
    PacketQueuePut(s.VideoPackets, pkt);
  }
  else if (index == s.SubtitleStream)
    PacketQueuePut(s.SubtitlePackets, pkt);
  else
    av_packet_unref(pkt);
}

void KeepNewestWhilePaused(TPlaySession &s) {
  auto trim = [](AVStream *st, int index, TPacketQueue &q, bool pictures) {
    if (index < 0 || !st) return;
    int64_t keep = av_rescale_q(PausedLiveKeepMicroseconds, {1, 1000000}, st->time_base);
    // Pictures start again at a key frame: what follows one cannot be decoded without it.
    PacketQueueTrim(q, keep, pictures);
  };
  trim(s.AudioSt, s.AudioStream, s.AudioPackets, false);
  trim(s.VideoSt, s.VideoStream, s.VideoPackets, true);
  trim(s.SubtitleSt, s.SubtitleStream, s.SubtitlePackets, false);
}

bool QueuesFull(TPlaySession &s) {
  if (s.InfiniteBuffer >= 1) return false;
  if (s.AudioPackets.ByteSize + s.VideoPackets.ByteSize + s.SubtitlePackets.ByteSize > MaxQueueBytes)
    return true;
  return StreamHasEnoughPackets(s.AudioSt, s.AudioStream, s.AudioPackets) &&
         StreamHasEnoughPackets(s.VideoSt, s.VideoStream, s.VideoPackets) &&
         StreamHasEnoughPackets(s.SubtitleSt, s.SubtitleStream, s.SubtitlePackets);
}

int ReadLoop(TFFBasePlayer &player, TPlaySession &s) {
  TSDLMutexPtr waitMutex(SDL_CreateMutex());
  if (!waitMutex) {
    GetLogger()->LogFmt(&player, llFatal, CreateMutexFailedText, SDL_GetError());
    return AVERROR(ENOMEM);
  }
  TAVPacketPtr packet(av_packet_alloc());
  if (!packet) {
    GetLogger()->Log(&player, llFatal, PacketAllocFailedText);
    return AVERROR(ENOMEM);
  }
  AVPacket *pkt = packet.get();
  if (!s.OpenInCaller) {
    int ret = OpenInput(player, s);
    if (ret < 0) return ret;
  }
  if (!s.FormatContext) return -1;
  TReconnector reconnect(player, s);
  TRoute route = [&](AVPacket *read) {
    bool played = read->stream_index == s.AudioStream || read->stream_index == s.VideoStream;
    player.TapThenRoute(s, read, played, [&] { RouteReadPacket(s, read); });
  };
  SeekToStartPosition(player, s, reconnect.Reading(), route);

  while (!s.AbortRequest) {
    AVFormatContext *ic = reconnect.Reading();
    if (s.Paused != s.LastPaused) {
      s.LastPaused = s.Paused;
      reconnect.Idle();
      if (s.Paused)
        s.ReadPauseReturn = av_read_pause(ic);
      else
        av_read_play(ic);
    }
    // Before the seek: a stream opened here is read from where playback stands.
    CarryOutStreamChanges(player, s);
    // Paused network streams that keep their connection do not read.
    if (s.Paused && (std::strcmp(ic->iformat->name, "rtsp") == 0 ||
                     (ic->pb && s.FileName.rfind("mmsh:", 0) == 0))) {
      Sleep10();
      reconnect.Idle();
      continue;
    }
    if (s.SeekRequest) DoSeek(player, s, ic, route);
    if (s.RequeueAttachedPicture) {
      AVStream *video = s.VideoSt;
      if (video && (video->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        int ret = av_packet_ref(pkt, &video->attached_pic);
        if (ret < 0) return ret;
        PacketQueuePut(s.VideoPackets, pkt);
        PacketQueuePutNullPacket(s.VideoPackets, pkt, s.VideoStream);
      }
      s.RequeueAttachedPicture = 0;
    }
    // A paused live input goes on arriving: what is read is kept to the newest moments, and
    // reading never stops for full queues, so the source is not held up either.
    bool pausedLive = s.Paused && (s.Realtime || s.IsCaptureDevice);
    if (pausedLive) KeepNewestWhilePaused(s);
    bool full = !pausedLive && QueuesFull(s);
    CheckSeekWithoutOutput(player, s, full);
    if (full) {
      WaitForWakeup(s, waitMutex.get());
      reconnect.Idle();
      continue;
    }
    if (!s.Paused && !s.IsCaptureDevice && !s.EndReported &&
        Finished(s.AudioStream, s.AudioDecoder, s.AudioPackets, s.AudioFrames) &&
        Finished(s.VideoStream, s.VideoDecoder, s.VideoPackets, s.PictureFrames) &&
        !PictureKeptBack(s)) {
      s.EndReported = 1;
      // The rounds of a loop follow each other without an end in between.
      if (!StartNextRound(player, s)) {
        player.PostState(psEnd);
        if (player.EndAction != eaPostEnd) player.DoEndAction();
      }
    }
    if (reconnect.GaveUp()) {
      EndOfInput(player, s, ic, pkt);
      WaitForWakeup(s, waitMutex.get());
      continue;
    }

    int ret = TimedReadFrame(player, s, ic, pkt);
    s.IoBytePosition = ic->pb ? avio_seek(ic->pb, 0, SEEK_CUR) : -1;
    if (s.AbortRequest) {
      av_packet_unref(pkt);
      break;
    }
    if (ret < 0) {
      if (reconnect.ReadFailed(ret)) continue;
      if (!ReadFailed(player, s, ic, pkt, ret, waitMutex.get())) break;
      continue;
    }
    if (!reconnect.Arrived(pkt)) {
      av_packet_unref(pkt);
      continue;
    }
    route(pkt);
  }
  s.SeekWhilePaused = 0;
  player.IoStartTime = IoNotTimed;
  return 0;
}

int ReadThread(void *arg) {
  TPlaySession &s = *static_cast<TPlaySession *>(arg);
  TFFBasePlayer &player = *s.Owner;
  TFFBasePlayer::TWorkerMark mark(&player);
  s.ReadThreadId = CurrentThreadId();
  // Whoever frees the session joins this thread: it must know the thread first.
  while (!s.ReadThreadStored) std::this_thread::yield();
  EnsureComInitialized();
  int code;
  try {
    code = ReadLoop(player, s);
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(&player, llFatal, "read_thread: %s", e.what());
    code = -1;
  } catch (...) {
    GetLogger()->Log(&player, llFatal, "read_thread: unknown exception");
    code = -1;
  }
  try {
    FinishRead(player, s, code, nullptr);
  } catch (...) {
    GetLogger()->Log(&player, llFatal, "read_thread: could not finish");
  }
  ReleaseCom();
  s.ReadThreadEnded = 1; // the last touch: a closer may free the session right after it
  return 0;
}

} // namespace

void FinishRead(TFFBasePlayer &player, TPlaySession &s, int code, TFormatContextPtr input) {
  if (s.OpenStatus != 1) s.OpenStatus = -1;
  player.IoStartTime = IoNotTimed;
  if (AVFormatContext *ic = s.FormatContext.get()) ic->interrupt_callback = AVIOInterruptCB{};
  if (AVFormatContext *ic = s.ReconnectContext.get()) ic->interrupt_callback = AVIOInterruptCB{};
  if (input) input->interrupt_callback = AVIOInterruptCB{};
  TPlaySession *expected = &s;
  player.IoSession.compare_exchange_strong(expected, nullptr);
  player.AttachDecoder(nullptr);
  player.FormatContext = nullptr;
  input.reset();
  if (code != 0) {
    player.RequestClose(&s);
    Sleep10();
  }
  if (s.OpenStatus == -1) {
    s.OpenStatus = -2;
    TFailThread::Launch(player, s.WaitOpen, &s);
  }
}

bool StreamOpen(TFFBasePlayer &player, const std::string &fileName,
                const AVInputFormat *inputFormat, bool waitOpen, bool startPaused) {
  std::unique_ptr<TPlaySession> created;
  try {
    if (NewPlaySession(player, startPaused, created) < 0) return false;
  } catch (const std::bad_alloc &) {
    player.ReportError(SessionAllocFailedText, true);
    return false;
  }
  SetFileNames(*created, fileName);
  created->InputFormat = inputFormat;
  created->WaitOpen = waitOpen;
  created->OpenInCaller = player.OpenInCallingThread.load();
  TPlaySession *s = player.AdoptSession(std::move(created));

  if (s->OpenInCaller && OpenInput(player, *s) < 0) {
    if (waitOpen) player.FreeSession(s); // otherwise the failure thread frees it
    return false;
  }
  SDL_Thread *thread = SDL_CreateThread(ReadThread, "read_thread", s);
  s->ReadThread = thread;
  s->ReadThreadStored = true;
  if (!thread) {
    GetLogger()->LogFmt(&player, llFatal, CreateThreadFailedText, SDL_GetError());
    player.FreeSession(s);
    return false;
  }
  if (!waitOpen) return true;
  auto waitWhile = [s](int status) {
    while (s->OpenStatus == status) {
      ServeMainThread();
      ServeCallsFor(WaitStepMs);
    }
  };
  waitWhile(0);
  if (s->OpenStatus == 1 && player.PublishSession(s)) return true;
  waitWhile(-1); // until the failure thread has been started
  player.FreeSession(s);
  return false;
}

int InterruptCallback(void *opaque) {
  TFFBasePlayer &player = *static_cast<TFFBasePlayer *>(opaque);
  if (AppTerminating) {
    LastIoInterrupt = ioQuitting;
    return 1;
  }
  TPlaySession *io = player.IoSession;
  if (io && io->AbortRequest) {
    GetLogger()->Log(&player, llInfo, IoBrokenText);
    LastIoInterrupt = ioBroken;
    return 1;
  }
  // Only the demux thread's own calls: an input opened meanwhile on another thread to be
  // looked at is not this session's.
  // The libraries ask at every step of every wait: the thread is looked up (a system call)
  // only for what a reconnect can cut.
  if (io && (io->ReconnectTryDeadline > 0 || (io->LiveNetwork && player.Reconnect)) &&
      io->ReadThreadId == CurrentThreadId()) {
    int64_t now = av_gettime_relative();
    int64_t deadline = io->ReconnectTryDeadline;
    if (deadline > 0 && now > deadline) {
      LastIoInterrupt = ioTimeout;
      return 1;
    }
    int64_t quietSince = io->StallClockStart;
    if (io->InReadFrame && io->LiveNetwork && player.Reconnect && quietSince > 0 &&
        now - quietSince > int64_t(player.StallTimeout) * 1000) {
      io->StallCutAfter = now - quietSince;
      LastIoInterrupt = ioStalled;
      return 1;
    }
  }
  int64_t start = player.IoStartTime;
  int timeout = player.IoTimeout();
  if (start == IoNotTimed || timeout <= 0) return 0;
  if (av_gettime_relative() - start <= int64_t(timeout) * 1000) return 0;
  // Stop writes 0 to cancel a call that is not tied to a session's abort.
  LastIoInterrupt = start != 0 ? ioTimeout : ioCanceled;
  GetLogger()->Log(&player, llInfo, IoInterruptText(LastIoInterrupt));
  return 1;
}

void ClearIoInterrupt() { LastIoInterrupt = ioNone; }

TIoInterrupt PeekIoInterrupt() { return LastIoInterrupt; }

TIoInterrupt TakeIoInterrupt() {
  TIoInterrupt cause = LastIoInterrupt;
  LastIoInterrupt = ioNone;
  return cause;
}

const char *IoInterruptText(TIoInterrupt cause) {
  switch (cause) {
  case ioBroken: return IoBrokenText;
  case ioTimeout: return IoTimeoutText;
  case ioCanceled: return IoCanceledText;
  case ioQuitting: return IoQuittingText;
  case ioStalled: return IoStalledText;
  case ioNone: break;
  }
  return "";
}

std::string IoErrorText(const std::string &prefix, int code) {
  TIoInterrupt cause = TakeIoInterrupt();
  if (cause == ioNone) return ErrorText(prefix, code);
  return prefix.empty() ? IoInterruptText(cause) : prefix + ": " + IoInterruptText(cause);
}

bool InputCanGoBack(const AVFormatContext *ic) {
  return !ic || !ic->pb || (ic->pb->seekable & (AVIO_SEEKABLE_NORMAL | AVIO_SEEKABLE_TIME)) != 0;
}

int IsRealtime(AVFormatContext *ic) {
  const char *name = ic->iformat ? ic->iformat->name : "";
  if (!std::strcmp(name, "rtp") || !std::strcmp(name, "rtsp") || !std::strcmp(name, "sdp")) return 1;
  if (ic->pb && ic->url && (!std::strncmp(ic->url, "rtp:", 4) || !std::strncmp(ic->url, "udp:", 4)))
    return 1;
  return 0;
}

bool IsCaptureDeviceFormat(const char *name) {
  static const std::string_view Devices[] = {"vfwcap", "vfwcapture", "dshow", "capture",
                                             "video4linux2", "v4l2", "x11grab", "pulse",
                                             "alsa", "jack", "oss", "fbdev", "kmsgrab"};
  if (!name) return false;
  // A format may go by several names ("video4linux2,v4l2").
  std::string_view names(name);
  while (!names.empty()) {
    size_t comma = names.find(',');
    std::string_view one = names.substr(0, comma);
    for (std::string_view device : Devices)
      if (one == device) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

bool StreamHasEnoughPackets(AVStream *st, int streamIndex, TPacketQueue &q) {
  if (streamIndex < 0 || !st || q.AbortRequest || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
    return true;
  if (q.PacketCount <= MinQueuedPackets) return false;
  return q.Duration == 0 || double(q.Duration) * av_q2d(st->time_base) > MinQueuedSeconds;
}

} // namespace ziv
