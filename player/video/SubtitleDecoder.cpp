// The subtitle decoder thread: bitmap subtitles into the subtitle queue, whose pictures the
// display step uploads and the refresh expires; text subtitles (SubRip, ASS/SSA, WebVTT,
// mov_text: the codecs hand them over as ASS dialogue lines) into the stream's libass track,
// rendered at the time of each picture shown.
#include <exception>

#include "player/engine/FFBasePlay.h"
#include "player/engine/StreamComponents.h"
#include "player/video/VideoOutput.h"

namespace ziv {

int TVideoOutput::StartSubtitleDecoder(TPlaySession &session) {
  subtitleArgs_ = {this, &session};
  // A text stream gets its track from the opened codec's script header before the first
  // subtitle can come.
  overlay_.OpenStream(session, session.SubtitleStream, session.SubtitleDecoder.CodecContext.get());
  return DecoderStart(&player_, session.SubtitleDecoder, SubtitleDecoderThread,
                      "subtitle_decoder", &subtitleArgs_);
}

int TVideoOutput::SubtitleDecoderThread(void *arg) {
  auto *args = static_cast<TThreadArgs *>(arg);
  TFFBasePlayer &player = args->Output->player_;
  // A thread body never lets an exception out.
  try {
    args->Output->RunSubtitleDecoder(*args->Session);
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(&player, llError, DecoderThreadExceptionText, "subtitle_decoder", e.what());
  } catch (...) {
    GetLogger()->LogFmt(&player, llError, DecoderThreadExceptionText, "subtitle_decoder",
                        "unknown exception");
  }
  return 0;
}

void TVideoOutput::RunSubtitleDecoder(TPlaySession &s) {
  int stream = s.SubtitleStream;
  if (overlay_.HasStream(s, stream)) {
    RunTextSubtitleDecoder(s, stream);
    return;
  }
  for (;;) {
    TFrameSlot *sp = FrameQueuePeekWritable(s.SubtitleFrames);
    if (!sp) return;
    int got = DecodeFrame(s.SubtitleDecoder, nullptr, &sp->Sub, player_);
    if (got < 0) return;
    if (got == 0) continue;
    if (sp->Sub.format != 0) {
      // Text that no track takes (libass is not there): not drawn.
      avsubtitle_free(&sp->Sub);
      continue;
    }
    sp->Pts = sp->Sub.pts != AV_NOPTS_VALUE ? double(sp->Sub.pts) / AV_TIME_BASE : 0.0;
    sp->Serial = s.SubtitleDecoder.PacketSerial.load();
    sp->Width = s.SubtitleDecoder.CodecContext->width;
    sp->Height = s.SubtitleDecoder.CodecContext->height;
    sp->Uploaded = 0;
    FrameQueuePush(s.SubtitleFrames);
  }
}

void TVideoOutput::RunTextSubtitleDecoder(TPlaySession &s, int stream) {
  // The events go straight to the track: libass keeps them all and picks those of each
  // picture's time, so the subtitle queue is not used.
  for (;;) {
    TDecodedSubtitle sub;
    int got = DecodeFrame(s.SubtitleDecoder, nullptr, sub.Get(), player_);
    if (got < 0) return;
    if (got == 0) continue;
    overlay_.AddStreamEvents(s, stream, s.SubtitleDecoder.PacketSerial, *sub);
  }
}

} // namespace ziv
