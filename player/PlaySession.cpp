#include "player/PlaySession.h"

#include "player/FFBasePlay.h"

namespace ziv {

// The stream close tears a session down in this order; whatever it left (or all of it, for
// a session closed before its demux thread existed) is released here in the same order:
// the demux thread first, so that nothing is queued after the decoders stopped, then the
// decoders (abort, wake, join) before the queues they read and fill.
TPlaySession::~TPlaySession() { Close(); }

void TPlaySession::Close() {
  AbortRequest = 1;
  if (ReadThread) {
    SDL_WaitThread(ReadThread, nullptr);
    ReadThread = nullptr;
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
  FormatContext.reset();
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
}

int NewPlaySession(TFFBasePlayer &owner, bool startPaused, std::unique_ptr<TPlaySession> &result) {
  result.reset();
  auto s = std::make_unique<TPlaySession>();
  for (std::atomic<int> *index : {&s->AudioStream, &s->VideoStream, &s->SubtitleStream,
                                  &s->LastAudioStream, &s->LastVideoStream,
                                  &s->LastSubtitleStream})
    *index = -1;
  s->Owner = &owner;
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
