#pragma once
// Why an SRT connection failed. The libraries end every failed SRT call with a bare "I/O
// error": no listener (the port refuses), a listener that rejected the caller (a passphrase
// or stream id it does not take) and no answer at all look the same. After such a failure
// the player sends a few datagrams to the port and watches briefly for a refusal, and tells a
// rejection from a timeout by how long the connect took against its connect timeout.
#include <chrono>
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *SrtRefusedText = "Connection refused: no SRT listener on UDP port %s";
inline constexpr const char *SrtTimedOutText = "Connection timed out: no SRT answer within %.1f s";
inline constexpr const char *SrtRejectedText =
    "the SRT listener rejected the connection (a passphrase, stream id or latency it does not "
    "accept)";
// libsrt's connect timeout unless the address or the format options give "connect_timeout".
inline constexpr int DefaultSrtConnectTimeoutMs = 3000;
// How long the probe waits for the port's refusal: a refusal on a network comes within a
// round trip.
inline constexpr int SrtProbeWaitUs = 300000;
inline constexpr int SrtProbeStepUs = 20000;

// The text for an srt: address whose connect failed after `lasted`; empty when the address
// has no port, the player is not the caller, or the probe could not be made. Runs on the thread that opened the input.
std::string SrtConnectTrouble(TFFBasePlayer &player, const std::string &url,
                              std::chrono::steady_clock::duration lasted);

} // namespace ziv
