#pragma once
// A live network input that drops (its end, a failed read, no packet for StallTimeout) is
// opened again on the demux thread, with a pause between tries that grows with the time since
// the drop, until it is back or a stop comes. The host hears psLost, then psPlay once the
// first picture (sound without video) of the new connection is queued.
#include <cstdint>
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/engine/PacketMapping.h"

namespace ziv {

inline constexpr const char *ConnectionLostText = "connection to %s lost: %s";
inline constexpr const char *ConnectionBackText = "connection to %s back after %.1f s";
inline constexpr const char *StallReasonText = "no packet for %.1f s";
inline constexpr const char *ReconnectTryFailedText = "reconnect try failed: %s";
inline constexpr const char *RtspOverTcpText = "%s: nothing arrived over UDP, the next tries ask for TCP";

// The first pause after a drop, the longest one, and the share of the time since the drop
// that a pause lasts in between.
inline constexpr int64_t FirstReconnectPauseUs = 500000;
inline constexpr int64_t LongestReconnectPauseUs = 10000000;
inline constexpr int ReconnectPauseShare = 8;
// The pause before the next try, `sinceLossUs` after the drop.
int64_t ReconnectPause(int64_t sinceLossUs);

// The demux thread's side of reconnecting, for one session.
class TReconnector {
public:
  TReconnector(TFFBasePlayer &player, TPlaySession &session);
  // The context the demux thread reads from now.
  AVFormatContext *Reading() const;
  // A packet was read. False when it belongs to no stream being played (the caller drops it);
  // a packet of a reopened input is rewritten onto the played streams.
  bool Arrived(AVPacket *pkt);
  // The demux thread read nothing on purpose until now (a pause, full queues).
  void Idle();
  // A read failed with `code`. True when this was a drop and it has been dealt with: the input
  // is back (Reading names it), a stop came meanwhile, or it cannot be played on (GaveUp).
  // False for what the demux thread handles as ever (Reconnect off, a stop, EAGAIN).
  bool ReadFailed(int code);
  // The reopened input could not be mapped: it ends as any input does.
  bool GaveUp() const { return gaveUp_; }

private:
  bool Enabled() const;
  bool RtspChoosesTransport() const;
  void UseTcp();
  void Retry();
  // Closes the connection of the context read until the drop.
  void ReleaseConnection();
  // The input is back: `fresh` is read from now on (none: the input read so far reads on).
  void Back(TFormatContextPtr fresh);
  void ReadOnBack();
  bool Pause(int64_t microseconds);
  void NoteFailure(const std::string &text);
  void FlushFailures();

  TFFBasePlayer &player_;
  TPlaySession &s_;
  TPacketMapping mapping_;
  bool mapped_ = false;
  // From a drop until the input is back.
  bool lost_ = false;
  TTimelineEnd end_;
  int64_t packetsSinceOpen_ = 0;
  bool rtspOverTcp_ = false;
  bool gaveUp_ = false;
  // The last failed try's text and how often it came again since it was logged.
  std::string lastFailure_;
  int repeats_ = 0;
};

// A decoder queued output of `serial`: the first of a reconnected input says it is back.
void ReconnectOutputQueued(TFFBasePlayer &player, TPlaySession &session, int serial);

} // namespace ziv
