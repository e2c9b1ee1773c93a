// Reopening a dropped live network input on the demux thread.
#include "player/engine/Reconnect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "log/LogFormat.h"
#include "player/engine/DemuxThread.h"

namespace ziv {

namespace {

// How often a pause looks for a stop.
constexpr int PauseStepMs = 10;
// Each try is bounded by this, or by twice StallTimeout when that is longer: a source that takes
// the connection and then sends nothing does not hold the retries up.
constexpr int64_t ShortestTryUs = 10000000;

double SecondsSince(int64_t start) { return double(av_gettime_relative() - start) / 1e6; }

std::string FormatSeconds(const char *fmt, const std::string &name, double seconds) {
  char text[2048];
  std::snprintf(text, sizeof text, fmt, name.c_str(), seconds);
  return text;
}

bool IsRtsp(const AVFormatContext *ic) {
  return ic && ic->iformat && std::strcmp(ic->iformat->name, "rtsp") == 0;
}

// RTP described by an SDP file (or an rtp: address) holds no connection, and its sockets stay
// bound to the ports of the description until the context goes: it reads on instead of being
// opened again, and a sender that starts again is heard on the same ports.
bool ReadsOn(const AVFormatContext *ic) {
  const char *name = ic && ic->iformat ? ic->iformat->name : "";
  return std::strcmp(name, "sdp") == 0 || std::strcmp(name, "rtp") == 0;
}

} // namespace

int64_t ReconnectPause(int64_t sinceLossUs) {
  return std::clamp(sinceLossUs / ReconnectPauseShare, FirstReconnectPauseUs, LongestReconnectPauseUs);
}

TReconnector::TReconnector(TFFBasePlayer &player, TPlaySession &session)
    : player_(player), s_(session) {
  s_.StallClockStart = av_gettime_relative();
}

AVFormatContext *TReconnector::Reading() const {
  return s_.ReconnectContext ? s_.ReconnectContext.get() : s_.FormatContext.get();
}

bool TReconnector::Enabled() const { return player_.Reconnect && s_.LiveNetwork; }

void TReconnector::Idle() { s_.StallClockStart = av_gettime_relative(); }

bool TReconnector::Arrived(AVPacket *pkt) {
  s_.StallClockStart = av_gettime_relative();
  packetsSinceOpen_ += 1;
  if (lost_ && !s_.ReconnectContext) ReadOnBack();
  if (mapped_ && !mapping_.Map(pkt)) return false;
  int index = pkt->stream_index;
  AVFormatContext *played = s_.FormatContext.get();
  if (played && index >= 0 && unsigned(index) < played->nb_streams &&
      (index == s_.AudioStream || index == s_.VideoStream || index == s_.SubtitleStream))
    end_.Note(pkt, played->streams[index]->time_base);
  return true;
}

bool TReconnector::ReadFailed(int code) {
  if (!Enabled() || gaveUp_ || s_.AbortRequest || code == AVERROR(EAGAIN)) return false;
  AVFormatContext *ic = Reading();
  if (ic && ic->pb && ic->pb->error == AVERROR(EAGAIN)) return false;
  TIoInterrupt cause = PeekIoInterrupt();
  if (cause == ioBroken || cause == ioCanceled || cause == ioQuitting) return false;
  TakeIoInterrupt();
  std::string reason;
  // The cut read may leave its error in the I/O context for a later read to return, after
  // the packets parsed before it: the mark of the cut stays until then.
  int64_t quietUs = s_.StallCutAfter.exchange(0);
  if (cause == ioStalled || quietUs > 0) {
    char text[64];
    std::snprintf(text, sizeof text, StallReasonText, double(quietUs) / 1e6);
    reason = text;
  } else if (cause == ioTimeout) {
    reason = IoTimeoutText;
  } else {
    reason = ErrorText("", code);
  }
  // Over UDP, a camera behind a firewall may answer every request and deliver nothing.
  if (packetsSinceOpen_ == 0 && IsRtsp(s_.FormatContext.get())) UseTcp();
  // A connection that came back without a picture before it dropped again is still the same
  // drop to the host.
  if (!lost_ && s_.ReconnectAwaitedSerial < 0) {
    s_.ConnectionLostAt = av_gettime_relative();
    GetLogger()->LogFmt(&player_, llWarning, ConnectionLostText, s_.FileName.c_str(), reason.c_str());
    player_.PostState(psLost);
  }
  lost_ = true;
  if (!s_.ReconnectContext && ReadsOn(s_.FormatContext.get())) {
    // The next read waits for the sender again, for as long as a stall takes: a read cut at
    // once would never look at the sockets.
    Pause(int64_t(PauseStepMs) * 1000);
    Idle();
    return true;
  }
  ReleaseConnection();
  Retry();
  return true;
}

void TReconnector::ReleaseConnection() {
  // A context of an earlier reconnect is the demux thread's alone.
  if (s_.ReconnectContext) {
    s_.ReconnectContext.reset();
    return;
  }
  AVFormatContext *ic = s_.FormatContext.get();
  if (!ic || !ic->pb || (ic->flags & AVFMT_FLAG_CUSTOM_IO) || (ic->iformat->flags & AVFMT_NOFILE))
    return;
  // The played context stays (its streams are the decoders'), its connection goes: a UDP
  // port is free for the next try, a server sees the client leave. The inspection component
  // may be reading the context on another thread: it lets go meanwhile.
  player_.AttachDecoder(nullptr);
  avio_closep(&ic->pb);
  player_.AttachDecoder(ic);
}

bool TReconnector::RtspChoosesTransport() const {
  return s_.OpenFormatOptions.Value("rtsp_transport") == nullptr;
}

void TReconnector::UseTcp() {
  if (rtspOverTcp_ || !RtspChoosesTransport()) return;
  rtspOverTcp_ = true;
  GetLogger()->LogFmt(&player_, llInfo, RtspOverTcpText, s_.FileName.c_str());
}

bool TReconnector::Pause(int64_t microseconds) {
  int64_t end = av_gettime_relative() + microseconds;
  while (!s_.AbortRequest && av_gettime_relative() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(PauseStepMs));
  return !s_.AbortRequest;
}

void TReconnector::Retry() {
  while (Pause(ReconnectPause(av_gettime_relative() - s_.ConnectionLostAt))) {
    int64_t bound = std::max<int64_t>(ShortestTryUs, int64_t(player_.StallTimeout) * 2000);
    s_.ReconnectTryDeadline = av_gettime_relative() + bound;
    TFormatContextPtr fresh;
    std::string failure;
    bool formatOpened = false;
    int ret = ReopenInput(player_, s_, rtspOverTcp_, fresh, failure, formatOpened);
    s_.ReconnectTryDeadline = 0;
    if (s_.AbortRequest) break;
    if (ret < 0) {
      if (formatOpened && IsRtsp(s_.FormatContext.get())) UseTcp();
      NoteFailure(failure);
      continue;
    }
    FlushFailures();
    std::string unmapped;
    const int played[3] = {s_.AudioStream, s_.VideoStream, s_.SubtitleStream};
    if (!mapping_.Build(s_.FormatContext.get(), played, fresh.get(), end_, s_.FileName, unmapped)) {
      player_.ReportError(unmapped, false);
      gaveUp_ = true;
      return;
    }
    Back(std::move(fresh));
    return;
  }
  FlushFailures();
}

void TReconnector::ReadOnBack() {
  AVFormatContext *ic = s_.FormatContext.get();
  std::string unmapped;
  const int played[3] = {s_.AudioStream, s_.VideoStream, s_.SubtitleStream};
  // The same streams; their timestamps go on from where the old sender stopped.
  mapping_.Build(ic, played, ic, end_, s_.FileName, unmapped);
  Back(nullptr);
}

void TReconnector::Back(TFormatContextPtr fresh) {
  // What is still queued of the old connection is stale by now; the new serial also resets
  // the decoders before the new connection's first packet.
  if (s_.AudioStream >= 0) PacketQueueFlush(s_.AudioPackets);
  if (s_.SubtitleStream >= 0) PacketQueueFlush(s_.SubtitlePackets);
  if (s_.VideoStream >= 0) PacketQueueFlush(s_.VideoPackets);
  s_.ReconnectAwaitedSerial =
      s_.VideoStream >= 0 ? s_.VideoPackets.Serial.load() : s_.AudioPackets.Serial.load();
  // The previous reconnect's context is the demux thread's alone: it goes here.
  if (fresh) s_.ReconnectContext = std::move(fresh);
  mapped_ = true;
  lost_ = false;
  packetsSinceOpen_ = 0;
  s_.Eof = 0;
  s_.EofLogged = 0;
  s_.ReadErrorLogged = 0;
  s_.StallClockStart = av_gettime_relative();
  s_.StallCutAfter = 0;
}

void TReconnector::NoteFailure(const std::string &text) {
  if (!lastFailure_.empty() && text == lastFailure_) {
    repeats_ += 1;
    return;
  }
  FlushFailures();
  lastFailure_ = text;
  GetLogger()->LogFmt(&player_, llInfo, ReconnectTryFailedText, text.c_str());
}

void TReconnector::FlushFailures() {
  if (repeats_ > 0) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, RepeatSuffixFormat, repeats_);
    GetLogger()->LogFmt(&player_, llInfo, ReconnectTryFailedText, (lastFailure_ + suffix).c_str());
  }
  lastFailure_.clear();
  repeats_ = 0;
}

void ReconnectOutputQueued(TFFBasePlayer &player, TPlaySession &s, int serial) {
  int awaited = s.ReconnectAwaitedSerial;
  if (awaited < 0 || serial != awaited) return;
  if (!s.ReconnectAwaitedSerial.compare_exchange_strong(awaited, -1)) return;
  GetLogger()->Log(&player, llInfo,
                   FormatSeconds(ConnectionBackText, s.FileName, SecondsSince(s.ConnectionLostAt)));
  player.PostState(psPlay);
}

} // namespace ziv
