// The video decoder thread: pictures from the codec, dropped early when they cannot be shown
// in time, through the video filter graph into the picture queue.
#include <cmath>
#include <exception>

#include "binding/Supplements.h"
#include "player/engine/FFBasePlay.h"
#include "player/engine/FilterGraphs.h"
#include "player/engine/SeekTarget.h"
#include "player/engine/StreamComponents.h"
#include "player/video/VideoOutput.h"

namespace ziv {

namespace {

// Negative values never reach the library: -1 (no format) and the -2 RunVideoDecoder starts with
// both give "none", as does a number without a name, so the result is always fit for %s.
const char *FormatName(int format) {
  const char *name = format >= 0 ? av_get_pix_fmt_name(AVPixelFormat(format)) : nullptr;
  return name ? name : "none";
}

// Thread bodies never let an exception out.
template <typename F> void Guarded(TFFBasePlayer &player, const char *thread, F &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(&player, llError, DecoderThreadExceptionText, thread, e.what());
  } catch (...) {
    GetLogger()->LogFmt(&player, llError, DecoderThreadExceptionText, thread, "unknown exception");
  }
}

} // namespace

int TVideoOutput::StartVideoDecoder(TPlaySession &session) {
  // A member, not a local: the new thread gets its address and may read it after this function has
  // returned.
  videoArgs_ = {this, &session};
  return DecoderStart(&player_, session.VideoDecoder, VideoDecoderThread, "video_decoder",
                      &videoArgs_);
}

int TVideoOutput::VideoDecoderThread(void *arg) {
  auto *args = static_cast<TThreadArgs *>(arg);
  Guarded(args->Output->player_, "video_decoder",
          [&] { args->Output->RunVideoDecoder(*args->Session); });
  // An exception caught by Guarded also ends here, so the thread's result says nothing about
  // failure.
  return 0;
}

int TVideoOutput::GetVideoFrame(TPlaySession &s, AVFrame *frame) {
  if (TakeKeptPicture(s, frame)) return 1;
  int got = DecodeFrame(s.VideoDecoder, frame, nullptr, player_);
  if (got < 0) return -1;
  // An input that ends before a precise seek's target shows its last picture.
  if (got == 0) return KeptPictureAtEnd(s, frame) ? 1 : 0;
  double dpts = NAN;
  if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(s.VideoSt.load()->time_base) * double(frame->pts);
  if (s.LiveNetwork && s.LiveTimeline.Untimed()) {
    // Its timestamps are made up from a guessed rate: the picture is stamped when queued.
    frame->pts = AV_NOPTS_VALUE;
    dpts = NAN;
  }
  // Taken before the early drop: a run of pictures that all come late must still be seen.
  NoteArrival(s, dpts, s.VideoDecoder.PacketSerial);
  frame->sample_aspect_ratio = ziv::av_guess_sample_aspect_ratio(s.FormatContext.get(), s.VideoSt, frame);
  s.VideoFrameWidth = frame->width;
  s.VideoFrameHeight = frame->height;

  // A precise seek shows nothing before the picture whose time span holds its target.
  switch (TrimPicture(s, frame, s.VideoSt.load()->time_base)) {
  case ptDrop: return 0;
  case ptHandOver: return 1;
  case ptPass: break;
  }

  int frameDrop = player_.FrameDrop;
  bool considered = frameDrop > 0 || (frameDrop < 0 && GetMasterSyncType(s) != syncVideo && !s.Step);
  if (considered && frame->pts != AV_NOPTS_VALUE) {
    double diff = dpts - GetMasterClock(s);
    // Too late already, even before the filters: not worth filtering and queueing.
    if (!std::isnan(diff) && std::fabs(diff) < NoSyncThreshold &&
        diff - s.FrameLastFilterDelay < 0 && s.VideoDecoder.PacketSerial == s.VideoSyncClock.Serial &&
        s.VideoPackets.PacketCount > 0) {
      s.FrameDropsEarly += 1;
      Stats.DroppedEarly();
      av_frame_unref(frame);
      return 0;
    }
  }
  return 1;
}

void TVideoOutput::RunVideoDecoder(TPlaySession &s) {
  TAVFramePtr frame(av_frame_alloc());
  if (!frame) {
    GetLogger()->Log(&player_, llError, ErrorText(FrameAllocFailedText, AVERROR(ENOMEM)));
    return;
  }
  AVRational frameRate = ziv::av_guess_frame_rate(s.FormatContext.get(), s.VideoSt, nullptr);
  int lastWidth = 0, lastHeight = 0, lastFormat = -2, lastSerial = -1;
  // Hooks see yuv420p pictures: switching one on or off makes the graph again.
  bool lastHooks = false;
  // The graph belongs to this thread: whatever way it ends, the graph goes with it.
  struct TGraphRelease {
    TPlaySession &S;
    ~TGraphRelease() {
      S.InVideoFilter = S.OutVideoFilter = nullptr;
      S.VideoGraph.reset();
    }
  } release{s};

  for (;;) {
    int ret = GetVideoFrame(s, frame.get());
    if (ret < 0) {
      // An aborted queue is the normal end of the thread, not a failure.
      if (!s.VideoPackets.AbortRequest)
        GetLogger()->LogFmt(&player_, llError, GetVideoFrameFailedText, ret);
      return;
    }
    if (ret == 0) continue;

    bool hooks = Settings.VideoHook || Settings.FrameHook;
    if (frame->width != lastWidth || frame->height != lastHeight || frame->format != lastFormat ||
        hooks != lastHooks) {
      int serial = s.VideoDecoder.PacketSerial;
      if (lastFormat != -2 || lastSerial != -1)
        GetLogger()->LogFmt(&player_, llInfo, VideoFrameChangedText, lastWidth, lastHeight,
                            FormatName(lastFormat), lastSerial, frame->width, frame->height,
                            FormatName(frame->format), serial);
      s.InVideoFilter = s.OutVideoFilter = nullptr;
      s.VideoGraph.reset();
      TFilterGraphPtr graph(avfilter_graph_alloc());
      if (!graph) {
        GetLogger()->Log(&player_, llError, GraphAllocFailedText);
        return;
      }
      graph->nb_threads = FilterGraphThreads(player_.FilterThreads, frame->height);
      ret = Hooks.BuildVideoGraph ? Hooks.BuildVideoGraph(graph.get(), s, frame.get())
                                  : AVERROR(ENOSYS);
      if (ret < 0 || !s.InVideoFilter || !s.OutVideoFilter) {
        if (ret >= 0) ret = AVERROR(EINVAL);
        s.InVideoFilter = s.OutVideoFilter = nullptr;
        player_.RequestClose(&s);
        std::string text = ErrorText(ConfigureVideoFiltersFailedText, ret);
        GetLogger()->Log(&player_, llError, text);
        if (Hooks.DoError) Hooks.DoError(errVideoFilters, text);
        return;
      }
      s.VideoGraph = std::move(graph);
      lastWidth = frame->width;
      lastHeight = frame->height;
      lastFormat = frame->format;
      lastHooks = hooks;
      lastSerial = serial;
      frameRate = ziv::av_buffersink_get_frame_rate(s.OutVideoFilter);
    }

    if (av_buffersrc_add_frame(s.InVideoFilter, frame.get()) < 0) return;
    int queuedSerial = -1;
    while (true) {
      s.FrameLastReturnedTime = ClockNow();
      ret = av_buffersink_get_frame_flags(s.OutVideoFilter, frame.get(), 0);
      if (ret < 0) {
        if (ret == AVERROR_EOF) s.VideoDecoder.Finished = s.VideoDecoder.PacketSerial.load();
        ret = 0;
        break;
      }
      double delay = ClockNow() - s.FrameLastReturnedTime;
      s.FrameLastFilterDelay = std::fabs(delay) > FilterDelayLimit ? 0.0 : delay;
      AVRational tb = ziv::av_buffersink_get_time_base(s.OutVideoFilter);
      double duration = frameRate.num && frameRate.den ? av_q2d({frameRate.den, frameRate.num}) : 0;
      double pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) * av_q2d(tb);
      int serial = s.VideoDecoder.PacketSerial;
      pts = ArrivalStamp(s, pts, serial);
      ret = QueuePicture(s, frame.get(), serial, frame->pkt_pos, duration, pts);
      av_frame_unref(frame.get());
      if (ret >= 0) queuedSerial = serial;
      if (ret < 0 || s.VideoPackets.Serial != s.VideoDecoder.PacketSerial) break;
    }
    if (ret < 0) return;
    PictureQueued(player_, s, queuedSerial);
  }
}

} // namespace ziv
