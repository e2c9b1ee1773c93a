#include "player/engine/RedirectCheck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <strings.h>

#include "binding/AVFormatStubs.h"
#include "player/engine/DemuxThread.h"

namespace ziv {

namespace {

// A response head larger than this is not a redirect worth reading further.
constexpr size_t MaxHeadBytes = 16384;

struct TAddress {
  std::string Scheme, Host, Port, Path; // Host may carry a user part; Path starts with '/'
};

bool SplitAddress(const std::string &url, TAddress &a) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  a.Scheme = url.substr(0, colon);
  for (char &c : a.Scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (a.Scheme != "http" && a.Scheme != "https") return false;
  size_t start = colon + 3;
  size_t slash = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  a.Path = slash == std::string::npos ? "/" : url.substr(slash);
  if (a.Path[0] != '/') a.Path = "/" + a.Path;
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // "[v6 address]:port" or "host:port".
  size_t portColon = authority.rfind(':');
  if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
    a.Host = authority.substr(0, portColon);
    a.Port = authority.substr(portColon + 1);
  } else {
    a.Host = authority;
    a.Port = a.Scheme == "https" ? "443" : "80";
  }
  return !a.Host.empty();
}

// The address a Location header names, seen from the address that sent it.
std::string Resolve(const TAddress &from, const std::string &location) {
  if (location.find("://") != std::string::npos) return location;
  std::string origin = from.Scheme + "://" + from.Host + ":" + from.Port;
  if (location.rfind("//", 0) == 0) return from.Scheme + ":" + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string base = from.Path.substr(0, from.Path.find_first_of("?#"));
  return origin + base.substr(0, base.rfind('/') + 1) + location;
}

std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

struct TAvioCloser {
  void operator()(AVIOContext *pb) const {
    if (pb) avio_closep(&pb);
  }
};

// One request for the head of `a`; the status code and the Location header when there is
// one. False when no answer could be read.
bool AskHead(TFFBasePlayer &player, const TAddress &a, int &status, std::string &location) {
  AVIOInterruptCB interrupt{InterruptCallback, &player};
  std::string transport = (a.Scheme == "https" ? "tls://" : "tcp://") + a.Host + ":" + a.Port;
  AVIOContext *raw = nullptr;
  player.IoStartTime = av_gettime_relative();
  struct TUntimed {
    TFFBasePlayer &Player;
    ~TUntimed() { Player.IoStartTime = IoNotTimed; }
  } untimed{player};
  // Direct: reads and writes go straight to the connection, so a read never drops what an
  // earlier one buffered on a context that also writes.
  if (avio_open2(&raw, transport.c_str(), AVIO_FLAG_READ_WRITE | AVIO_FLAG_DIRECT, &interrupt,
                 nullptr) < 0)
    return false;
  std::unique_ptr<AVIOContext, TAvioCloser> pb(raw);
  std::string host = a.Host;
  if (a.Port != (a.Scheme == "https" ? "443" : "80")) host += ":" + a.Port;
  // The same request the libraries make, without a range: only the head is read.
  std::string request = "GET " + a.Path + " HTTP/1.1\r\nHost: " + host +
                        "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  avio_write(pb.get(), reinterpret_cast<const unsigned char *>(request.data()), int(request.size()));
  avio_flush(pb.get());
  std::string head;
  unsigned char c;
  while (head.size() < MaxHeadBytes && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos) {
    if (avio_read(pb.get(), &c, 1) != 1) break;
    head += char(c);
  }
  if (head.rfind("HTTP/", 0) != 0) return false;
  size_t space = head.find(' ');
  status = space == std::string::npos ? 0 : std::atoi(head.c_str() + space + 1);
  location.clear();
  for (size_t line = head.find('\n'); line != std::string::npos; line = head.find('\n', line + 1)) {
    size_t end = head.find('\n', line + 1);
    std::string header = head.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
    if (strncasecmp(header.c_str(), "Location:", 9) == 0) location = Trim(header.substr(9));
  }
  return status > 0;
}

int MaxRedirects(TFFBasePlayer &player) {
  std::lock_guard guard(player.OptionsLock);
  const char *value = player.Options.FormatOptions.Value("max_redirects");
  return value ? std::atoi(value) : DefaultMaxRedirects;
}

} // namespace

std::string RedirectTrouble(TFFBasePlayer &player, const std::string &url) {
  int limit = MaxRedirects(player);
  std::set<std::string> seen;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    TAddress address;
    if (!SplitAddress(current, address)) return {};
    // The scheme, host and port are compared as written; the path byte for byte.
    if (!seen.insert(address.Scheme + "://" + address.Host + ":" + address.Port + address.Path).second)
      return RedirectLoopText;
    if (redirects > limit) {
      char text[128];
      std::snprintf(text, sizeof text, TooManyRedirectsText, limit);
      return text;
    }
    int status = 0;
    std::string location;
    if (!AskHead(player, address, status, location)) return {};
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location.empty()) return {};
    current = Resolve(address, location);
  }
}

} // namespace ziv
