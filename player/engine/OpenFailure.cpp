// The text of a failed open, from the code, the interrupt that ended the wait, or what the
// player finds out afterwards.
#include "player/engine/OpenFailure.h"

#include "player/engine/DemuxThread.h"
#include "player/engine/RedirectCheck.h"

namespace ziv {

std::string OpenFailureText(TFFBasePlayer &player, const std::string &fileName,
                            const std::string &libraryName, int code, bool aborted) {
  TIoInterrupt cause = TakeIoInterrupt();
  if (cause != ioNone) return fileName + ": " + IoInterruptText(cause);
  // The libraries end a chain of redirects with a bare I/O error.
  if (code == AVERROR(EIO) && !aborted)
    if (std::string why = RedirectTrouble(player, libraryName); !why.empty())
      return fileName + ": " + why;
  return ErrorText(fileName, code);
}

} // namespace ziv
