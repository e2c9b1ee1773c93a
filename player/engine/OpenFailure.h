#pragma once
// What a failed open of an input says: the libraries' text for the code, or the cause they
// left in an earlier log line or behind a bare "I/O error" (a redirect loop, among others).
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

// The whole text, with the input's name (`fileName`) in front. `libraryName` is the name the
// libraries were given; `aborted`: the session was stopped meanwhile (no further questions
// are asked then). Runs on the thread that called the open, right after it failed.
std::string OpenFailureText(TFFBasePlayer &player, const std::string &fileName,
                            const std::string &libraryName, int code, bool aborted);

} // namespace ziv
