// The text of a failed open, from the code, the interrupt that ended the wait, the library's
// error lines of the open, or what the player finds out afterwards.
#include "player/engine/OpenFailure.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "log/LibraryErrorWatch.h"
#include "player/engine/DemuxThread.h"
#include "player/engine/OpenFailureSrt.h"
#include "player/engine/RedirectCheck.h"

namespace ziv {

namespace {

// How the network layers of the libraries report a name the resolver does not know: the
// TCP and SRT ones, and the UDP one ("getaddrinfo(host, port): reason").
constexpr std::string_view ResolveFailedMark = "Failed to resolve hostname ";
constexpr std::string_view GetAddrInfoMark = "getaddrinfo(";

std::string Fill(const char *format, const std::string &a, const std::string &b) {
  char text[1024];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

// The line's text after the "[tcp @ 0x...] " prefix, when it has one.
std::string_view Message(std::string_view line) {
  if (!line.empty() && line[0] == '[')
    if (size_t close = line.find("] "); close != std::string_view::npos) return line.substr(close + 2);
  return line;
}

// The host name and the resolver's reason, from the latest line that says a name did not
// resolve.
bool UnresolvedHost(const TWatchedErrors &watched, std::string &host, std::string &reason) {
  for (auto it = watched.Lines.rbegin(); it != watched.Lines.rend(); ++it) {
    std::string_view text = Message(*it);
    size_t end;
    if (text.substr(0, ResolveFailedMark.size()) == ResolveFailedMark) {
      text.remove_prefix(ResolveFailedMark.size());
      end = text.find(": ");
    } else if (text.substr(0, GetAddrInfoMark.size()) == GetAddrInfoMark) {
      text.remove_prefix(GetAddrInfoMark.size());
      end = text.find(", ");
      if (size_t close = text.find("): "); close != std::string_view::npos && end != std::string_view::npos) {
        host = text.substr(0, end);
        reason = text.substr(close + 3);
        return !host.empty();
      }
      continue;
    } else {
      continue;
    }
    if (end == std::string_view::npos) continue;
    host = text.substr(0, end);
    reason = text.substr(end + 2);
    return !host.empty();
  }
  return false;
}

// Whether the address carries a user part ("scheme://user:password@host/...").
bool GivesCredentials(const std::string &url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return false;
  size_t end = url.find_first_of("/?#", start + 3);
  size_t at = url.find('@', start + 3);
  return at != std::string::npos && (end == std::string::npos || at < end);
}

bool HasScheme(const std::string &url, std::string_view scheme) {
  if (url.size() <= scheme.size() + 3 || url.compare(scheme.size(), 3, "://") != 0) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// The cause behind the code, or empty when the code says all that is known.
std::string CauseOf(TFFBasePlayer &player, const std::string &libraryName, int code) {
  const TWatchedErrors &watched = WatchedErrors();
  // The resolver's answer comes first: every protocol ends such an open with a bare code.
  if (std::string host, reason; UnresolvedHost(watched, host, reason))
    return Fill(HostUnresolvedText, host, reason);
  switch (code) {
  case AVERROR_HTTP_UNAUTHORIZED:
    return GivesCredentials(libraryName) ? CredentialsRefusedText : CredentialsNeededText;
  case AVERROR_HTTP_FORBIDDEN: return AccessDeniedText;
  case AVERROR_HTTP_NOT_FOUND: return NoSuchStreamText;
  case AVERROR(EIO):
    // The libraries end a chain of redirects with a bare I/O error, and SRT every failed call.
    if (HasScheme(libraryName, "srt")) return SrtConnectTrouble(player, libraryName, watched.Lasted);
    return RedirectTrouble(player, libraryName);
  default: return {};
  }
}

} // namespace

std::string OpenFailureText(TFFBasePlayer &player, const std::string &fileName,
                            const std::string &libraryName, int code, bool aborted) {
  TIoInterrupt cause = TakeIoInterrupt();
  if (cause != ioNone) return fileName + ": " + IoInterruptText(cause);
  if (!aborted)
    if (std::string why = CauseOf(player, libraryName, code); !why.empty())
      return fileName + ": " + why;
  return ErrorText(fileName, code);
}

} // namespace ziv
