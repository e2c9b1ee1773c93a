#include "player/engine/PlaySession.h"

#include <chrono>
#include <thread>

#include "binding/MyUtils.h"
#include "player/audio/AudioOutput.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

// The stream close tears a session down in this order; whatever it left (or all of it, for
// a session closed before its demux thread existed) is released here in the same order:
// the demux thread first, so that nothing is queued after the decoders stopped, then the
// decoders (abort, wake, join) before the queues they read and fill.
TPlaySession::~TPlaySession() { Close(); }

void TPlaySession::JoinReadThread() {
  AbortRequest = 1;
  if (SDL_Thread *thread = ReadThread.exchange(nullptr)) {
    // The demux thread may be waiting for the main thread (an event it delivers there): on
    // the main thread, serve it until it has ended.
    if (IsMainThread())
      while (!ReadThreadEnded) {
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    SDL_WaitThread(thread, nullptr);
  }
}

void TPlaySession::Close() {
  JoinReadThread();
  if (AudioDeviceId) {
    // The callback reads the audio queues: it stops (aborted queue, silence) before they go.
    if (AudioPackets.Mutex) PacketQueueAbort(AudioPackets);
    CloseAudioOutput(AudioDeviceId);
    if (Owner) {
      SDL_AudioDeviceID expected = AudioDeviceId;
      Owner->AudioDeviceId.compare_exchange_strong(expected, 0);
    }
    AudioDeviceId = 0;
  }
  struct {
    TDecoder &Decoder;
    TFrameQueue &Frames;
  } decoders[] = {{AudioDecoder, AudioFrames},
                  {VideoDecoder, PictureFrames},
                  {SubtitleDecoder, SubtitleFrames}};
  for (auto &d : decoders) {
    if (d.Decoder.Thread) DecoderAbort(d.Decoder, d.Frames);
    DecoderDestroy(d.Decoder);
  }
  AudioGraph.reset();
  VideoGraph.reset();
  InAudioFilter = OutAudioFilter = InVideoFilter = OutVideoFilter = nullptr;
  AudioResampler.reset();
  TempoProcessor.reset();
  AudioBuf = nullptr;
  // Read after a reconnect, onto the streams of FormatContext: it goes first.
  ReconnectContext.reset();
  FormatContext.reset();
  InputPipe.reset();
  PacketQueueDestroy(VideoPackets);
  PacketQueueDestroy(AudioPackets);
  PacketQueueDestroy(SubtitlePackets);
  FrameQueueDestroy(PictureFrames);
  FrameQueueDestroy(AudioFrames);
  FrameQueueDestroy(SubtitleFrames);
  ReadWakeup.reset();
  PictureScaler.reset();
  SubtitleScaler.reset();
  VisualTexture.reset();
  PictureTexture.reset();
  SubtitleTexture.reset();
  OverlayTexture.reset();
}

int NewPlaySession(TFFBasePlayer &owner, bool startPaused, std::unique_ptr<TPlaySession> &result) {
  result.reset();
  auto s = std::make_unique<TPlaySession>();
  for (std::atomic<int> *index : {&s->AudioStream, &s->VideoStream, &s->SubtitleStream,
                                  &s->LastAudioStream, &s->LastVideoStream,
                                  &s->LastSubtitleStream})
    *index = -1;
  s->Owner = &owner;
  // Process-wide, so a new record at a freed one's address is still told apart.
  static std::atomic<uint64_t> lastNumber{0};
  s->Number = ++lastNumber;
  s->IoBytePosition = -1;
  s->MediaDuration = -1;
  s->AudioStartTime = -1;
  if (startPaused) {
    s->Paused = 1;
    s->StartPaused = 1;
    s->Step = 0;
  }
  int ret;
  if ((ret = FrameQueueInit(s->PictureFrames, &s->VideoPackets, PictureQueueSize, 1, &owner)) < 0 ||
      (ret = FrameQueueInit(s->SubtitleFrames, &s->SubtitlePackets, SubtitleQueueSize, 0, &owner)) < 0 ||
      (ret = FrameQueueInit(s->AudioFrames, &s->AudioPackets, SampleQueueSize, 1, &owner)) < 0 ||
      (ret = PacketQueueInit(s->VideoPackets, &owner)) < 0 ||
      (ret = PacketQueueInit(s->AudioPackets, &owner)) < 0 ||
      (ret = PacketQueueInit(s->SubtitlePackets, &owner)) < 0)
    return ret;
  s->ReadWakeup.reset(SDL_CreateCond());
  if (!s->ReadWakeup) {
    GetLogger()->LogFmt(&owner, llFatal, CreateCondFailedText, SDL_GetError());
    return AVERROR(ENOMEM);
  }
  InitClock(s->VideoSyncClock, &s->VideoPackets.Serial);
  InitClock(s->AudioSyncClock, &s->AudioPackets.Serial);
  InitClock(s->ExternalSyncClock, &s->ExternalSyncClock.Serial);
  s->AudioClockSerial = -1;
  s->PitchWanted = owner.AudioPitch.load();
  s->WantedSyncType = owner.SyncType.load();
  double speed = owner.PlaybackSpeed;
  for (TClock *c : {&s->VideoSyncClock, &s->AudioSyncClock, &s->ExternalSyncClock}) c->Speed = speed;
  result = std::move(s);
  return 0;
}

} // namespace ziv
