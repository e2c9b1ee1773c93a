#pragma once
// What a failed open of an input says: the libraries' text for the code, or the cause they
// left in an earlier log line or behind a bare "I/O error" (a host name that does not
// resolve, a redirect loop, an SRT listener that refused or never answered, among others).
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *HostUnresolvedText = "the host name %s does not resolve (%s)";
inline constexpr const char *CredentialsNeededText =
    "authentication failed: the server asks for a user name and password, and the address "
    "gives none (401 Unauthorized)";
inline constexpr const char *CredentialsRefusedText =
    "authentication failed: the server refused the user name or password (401 Unauthorized)";
inline constexpr const char *AccessDeniedText =
    "access denied: the server forbids this address (403 Forbidden)";
inline constexpr const char *NoSuchStreamText =
    "no such stream: the server has nothing at this address (404 Not Found)";

// The whole text, with the input's name (`fileName`) in front. `libraryName` is the name the
// libraries were given; `aborted`: the session was stopped meanwhile (no further questions
// are asked then). Runs on the thread that called the open, right after it failed, with the
// library's error lines of the open watched (TLibraryErrorWatch) on that thread.
std::string OpenFailureText(TFFBasePlayer &player, const std::string &fileName,
                            const std::string &libraryName, int code, bool aborted);

} // namespace ziv
