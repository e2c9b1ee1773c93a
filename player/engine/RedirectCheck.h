#pragma once
// Why the open of a web address failed with a bare I/O error. The media libraries follow an
// HTTP server's redirects up to a limit and then give up with "I/O error", saying nothing of
// the redirects; a server whose redirects go round in a loop looked like a broken network.
// After such a failure the player follows the redirects itself, asking for the headers only,
// and tells a loop or an over-long chain from any other I/O error.
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *RedirectLoopText = "the HTTP redirects go round in a loop";
inline constexpr const char *TooManyRedirectsText = "more HTTP redirects than the limit of %d";
// The libraries' own limit, unless the format option "max_redirects" gives another.
inline constexpr int DefaultMaxRedirects = 8;

// The text for an http: or https: address whose redirects loop or exceed the limit; empty
// for any other address or outcome (a server that answers, one that cannot be reached, a stop
// of the session). Runs on the thread that opened the input, bounded by the player's
// interrupt callback and IoTimeout.
std::string RedirectTrouble(TFFBasePlayer &player, const std::string &url);

} // namespace ziv
