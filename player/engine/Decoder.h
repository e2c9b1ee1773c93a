#pragma once
// A decoder couples one packet queue of the session with one codec context and one decoder
// thread. DecodeFrame is what every decoder thread calls for its next frame or subtitle.
#include <atomic>
#include <cstdint>

#include "player/engine/FrameQueue.h"
#include "player/engine/PacketQueue.h"

namespace ziv {

class TFFBasePlayer;

struct TDecoder {
  TAVPacketPtr Packet; // the decoder's own packet object
  TPacketQueue *Queue = nullptr;
  TCodecContextPtr CodecContext;
  // Read by the video refresh and the demux thread while the decoder thread writes them.
  std::atomic<int> PacketSerial;
  std::atomic<int> Finished; // serial at which the codec reported its end; 0 while decoding
  int PacketPending = 0;     // Packet holds a packet that must be sent again
  SDL_cond *EmptyQueueCond = nullptr; // wakes the demux thread when the queue runs empty
  int64_t StartPts = 0;
  AVRational StartPtsTimeBase{};
  int64_t NextPts = 0;
  AVRational NextPtsTimeBase{};
  SDL_Thread *Thread = nullptr;
};

// Sets the record up (zeroing it first); takes the codec context over. 0, or -12.
int DecoderInit(TDecoder &d, TCodecContextPtr codecContext, TPacketQueue *queue,
                SDL_cond *emptyQueueCond);
// Starts the queue (a new serial) and the thread. 0, or -12 when the thread cannot be made.
int DecoderStart(TFFBasePlayer *player, TDecoder &d, SDL_ThreadFunction body, const char *name,
                 void *arg);
// Aborts the queue, wakes the frame queue's waiters, joins the thread and flushes the queue.
void DecoderAbort(TDecoder &d, TFrameQueue &fq);
void DecoderDestroy(TDecoder &d);
// 1 with a frame (or subtitle), 0 at the end of the stream for the current serial, -1 when
// the queue was aborted.
int DecodeFrame(TDecoder &d, AVFrame *frame, AVSubtitle *sub, TFFBasePlayer &player);

} // namespace ziv
