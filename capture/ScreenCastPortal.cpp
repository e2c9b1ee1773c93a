#include "capture/ScreenCastPortal.h"

#include <cerrno>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
}

namespace ziv {

namespace {
std::mutex TokenLock;
std::string Token;
} // namespace

int StartScreenCast(const TScreenCastRequest &, const AVIOInterruptCB &, std::unique_ptr<TScreenCast> &,
                    std::string &error) {
  error = "the desktop portal is not available in this build";
  return AVERROR(ENOSYS);
}

bool ScreenCastAvailable() { return false; }

void SetScreenCastRestoreToken(const std::string &token) {
  std::lock_guard guard(TokenLock);
  Token = token;
}

std::string ScreenCastRestoreToken() {
  std::lock_guard guard(TokenLock);
  return Token;
}

} // namespace ziv
