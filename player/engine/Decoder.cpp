/*
 * Runs one decoder from set-up to teardown and turns queued packets into frames or subtitles.
 * DecoderInit comes first, DecoderStart launches the thread, whose body calls DecodeFrame
 * repeatedly, and DecoderAbort joins that thread before DecoderDestroy frees what it used. Serials
 * tie the parts together: a seek moves the queue to a new serial, and DecodeFrame drops packets
 * and codec state that belong to an older one.
 */
#include "player/engine/Decoder.h"

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *SendReceiveViolationText =
    "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n";

int DecoderInit(TDecoder &d, TCodecContextPtr codecContext, TPacketQueue *queue,
                SDL_cond *emptyQueueCond) {
  d.Packet.reset();
  d.CodecContext.reset();
  d.PacketSerial = 0;
  d.Finished = 0;
  d.PacketPending = 0;
  d.StartPtsTimeBase = d.NextPtsTimeBase = AVRational{};
  d.NextPts = 0;
  d.Thread = nullptr;
  d.Queue = queue;
  d.EmptyQueueCond = emptyQueueCond;
  d.Packet.reset(av_packet_alloc());
  if (!d.Packet) return AVERROR(ENOMEM);
  d.CodecContext = std::move(codecContext);
  d.StartPts = AV_NOPTS_VALUE;
  // The first packet's serial differs from -1, so DecodeFrame takes its new-serial branch and
  // loads NextPts from StartPts.
  d.PacketSerial = -1;
  return 0;
}

int DecoderStart(TFFBasePlayer *player, TDecoder &d, SDL_ThreadFunction body, const char *name,
                 void *arg) {
  PacketQueueStart(*d.Queue);
  d.Thread = SDL_CreateThread(body, name, arg);
  if (!d.Thread) {
    GetLogger()->LogFmt(player, llError, CreateThreadFailedText, SDL_GetError());
    return AVERROR(ENOMEM);
  }
  return 0;
}

void DecoderAbort(TDecoder &d, TFrameQueue &fq) {
  // The thread may be blocked on either queue, so both are woken before the join; flushing waits
  // until the thread no longer reads packets.
  PacketQueueAbort(*d.Queue);
  FrameQueueSignal(fq);
  SDL_WaitThread(d.Thread, nullptr);
  d.Thread = nullptr;
  PacketQueueFlush(*d.Queue);
}

void DecoderDestroy(TDecoder &d) {
  d.Packet.reset();
  d.CodecContext.reset();
}

namespace {

// Step 1 of DecodeFrame: what the codec has ready for the current serial.
int ReceiveFrame(TDecoder &d, AVFrame *frame, TFFBasePlayer &player) {
  AVCodecContext *ctx = d.CodecContext.get();
  int ret = avcodec_receive_frame(ctx, frame);
  if (ret < 0) return ret;
  if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
    int reorder = player.DecoderReorderPts;
    if (reorder == -1)
      frame->pts = frame->best_effort_timestamp;
    else if (reorder == 0)
      frame->pts = frame->pkt_dts;
  } else {
    AVRational tb{1, frame->sample_rate};
    if (frame->pts != AV_NOPTS_VALUE)
      frame->pts = av_rescale_q(frame->pts, ctx->pkt_timebase, tb);
    else if (d.NextPts != AV_NOPTS_VALUE)
      frame->pts = av_rescale_q(d.NextPts, d.NextPtsTimeBase, tb);
    // Frames without timestamps continue from where the previous one ended.
    if (frame->pts != AV_NOPTS_VALUE) {
      // At 48000 Hz, a frame with pts 96000 and 1024 samples sets 97024, which the next frame gets
      // if it has no timestamp.
      d.NextPts = frame->pts + frame->nb_samples;
      d.NextPtsTimeBase = tb;
    }
  }
  return ret;
}

} // namespace

int DecodeFrame(TDecoder &d, AVFrame *frame, AVSubtitle *sub, TFFBasePlayer &player) {
  AVCodecContext *ctx = d.CodecContext.get();
  TPacketQueue &q = *d.Queue;
  bool receives = ctx->codec_type == AVMEDIA_TYPE_VIDEO || ctx->codec_type == AVMEDIA_TYPE_AUDIO;
  // Subtitles skip the receive step, so this start value sends the first pass on to fetch a
  // packet.
  int ret = AVERROR(EAGAIN);
  for (;;) {
    if (q.Serial == d.PacketSerial) {
      do {
        if (q.AbortRequest) return -1;
        // A subtitle is not received here: the result of the last subtitle decode stands.
        if (receives) ret = ReceiveFrame(d, frame, player);
        if (ret == AVERROR_EOF) {
          // The demux thread compares this with the queue's serial, so an end reached before a
          // seek does not count after it.
          d.Finished = d.PacketSerial.load();
          // A drained codec refuses further packets until it is flushed.
          avcodec_flush_buffers(ctx);
          return 0;
        }
        if (ret >= 0) return 1;
      } while (ret != AVERROR(EAGAIN));
    }

    do {
      if (q.PacketCount == 0 && d.EmptyQueueCond) SDL_CondSignal(d.EmptyQueueCond);
      if (d.PacketPending) {
        d.PacketPending = 0;
      } else {
        int oldSerial = d.PacketSerial, serial = 0;
        if (PacketQueueGet(q, d.Packet.get(), true, &serial) < 0) return -1;
        d.PacketSerial = serial;
        if (oldSerial != serial) {
          // A new serial (a seek, or the start): what the codec holds is from before it.
          avcodec_flush_buffers(ctx);
          d.Finished = 0;
          d.NextPts = d.StartPts;
          d.NextPtsTimeBase = d.StartPtsTimeBase;
        }
      }
      // A seek may have overtaken this packet, a pending one included; it is then dropped and
      // another fetched.
      if (q.Serial == d.PacketSerial) break;
      av_packet_unref(d.Packet.get());
    } while (true);

    AVPacket *pkt = d.Packet.get();
    if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      int gotSubtitle = 0;
      ret = avcodec_decode_subtitle2(ctx, sub, &gotSubtitle, pkt);
      if (ret < 0) {
        ret = AVERROR(EAGAIN);
      } else {
        // A subtitle out of an empty packet: the codec may hold more, so drain again.
        if (gotSubtitle && !pkt->data) d.PacketPending = 1;
        // 0 makes the next pass return 1, EAGAIN fetches another packet, and EOF, from an empty
        // packet that yields nothing, ends the serial.
        ret = gotSubtitle ? 0 : (pkt->data ? AVERROR(EAGAIN) : AVERROR_EOF);
      }
      av_packet_unref(pkt);
    } else if (avcodec_send_packet(ctx, pkt) == AVERROR(EAGAIN)) {
      av_log(ctx, AV_LOG_ERROR, "%s", SendReceiveViolationText);
      // The packet is not released here, so the next pass can send it again after draining the
      // codec.
      d.PacketPending = 1;
    } else {
      av_packet_unref(pkt);
    }

    if (!pkt->data && pkt->size == 0) {
      TPlaySession *session = player.Session;
      if (session && !session->EndReported) player.UpdatePosition();
    }
  }
}

} // namespace ziv
