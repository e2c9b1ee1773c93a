#include "player/engine/OpenFailureSrt.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "player/engine/DemuxThread.h"

namespace ziv {

namespace {

struct TAvioCloser {
  void operator()(AVIOContext *pb) const {
    if (pb) avio_closep(&pb);
  }
};

// "host:port" of "srt://host:port?query"; false without a port.
bool SplitAuthority(const std::string &url, std::string &authority, std::string &port) {
  size_t start = url.find("://");
  if (start == std::string::npos) return false;
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) return false;
  port = authority.substr(colon + 1);
  return !port.empty() && colon > 0;
}

// The value of `key` in the address's query, or empty.
std::string QueryValue(const std::string &url, const std::string &key) {
  size_t query = url.find('?');
  while (query != std::string::npos) {
    size_t start = query + 1;
    size_t end = url.find('&', start);
    std::string pair = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
    query = end;
  }
  return {};
}

// A setting of the SRT layer: in the address's query, else among the format options.
std::string SrtSetting(TFFBasePlayer &player, const std::string &url, const std::string &key) {
  std::string value = QueryValue(url, key);
  if (value.empty()) {
    std::lock_guard guard(player.OptionsLock);
    if (const char *option = player.Options.FormatOptions.Value(key.c_str())) value = option;
  }
  return value;
}

int ConnectTimeoutMs(TFFBasePlayer &player, const std::string &url) {
  std::string value = SrtSetting(player, url, "connect_timeout");
  int ms = value.empty() ? 0 : std::atoi(value.c_str());
  return ms > 0 ? ms : DefaultSrtConnectTimeoutMs;
}

// Whether the UDP port answers datagrams with a refusal (nothing is bound there). The refusal
// comes back as the error of a later send on a connected socket.
bool PortRefuses(TFFBasePlayer &player, const std::string &authority) {
  // Write only: a socket opened for reading is bound to the port it is to reach. Sent
  // directly, without the sending thread of the UDP layer.
  std::string probe = "udp://" + authority + "?connect=1&fifo_size=0";
  AVIOInterruptCB interrupt{InterruptCallback, &player};
  AVIOContext *raw = nullptr;
  if (avio_open2(&raw, probe.c_str(), AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT, &interrupt, nullptr) < 0)
    return false;
  std::unique_ptr<AVIOContext, TAvioCloser> pb(raw);
  for (int waited = 0; waited <= SrtProbeWaitUs; waited += SrtProbeStepUs) {
    avio_w8(pb.get(), 0); // not an SRT packet: a listener drops it
    avio_flush(pb.get());
    if (pb->error) return pb->error == AVERROR(ECONNREFUSED);
    if (InterruptCallback(&player)) return false;
    av_usleep(SrtProbeStepUs);
  }
  return false;
}

} // namespace

std::string SrtConnectTrouble(TFFBasePlayer &player, const std::string &url,
                              std::chrono::steady_clock::duration lasted) {
  // A listener or a rendezvous binds the address itself: nobody is asked there.
  if (std::string mode = SrtSetting(player, url, "mode"); !mode.empty() && mode != "caller")
    return {};
  std::string authority, port;
  if (!SplitAuthority(url, authority, port)) return {};
  char text[256];
  if (PortRefuses(player, authority)) {
    std::snprintf(text, sizeof text, SrtRefusedText, port.c_str());
    return text;
  }
  int timeoutMs = ConnectTimeoutMs(player, url);
  // A rejection comes within a round trip; a connect without an answer lasts the whole timeout.
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count();
  if (waited * 10 >= int64_t(timeoutMs) * 9) {
    std::snprintf(text, sizeof text, SrtTimedOutText, timeoutMs / 1000.0);
    return text;
  }
  return SrtRejectedText;
}

} // namespace ziv
