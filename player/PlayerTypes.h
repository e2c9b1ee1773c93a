#pragma once
// Types the player shares with its users: play states, error kinds and the event signatures.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "binding/FFBaseComponent.h"

namespace ziv {

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TErrorType { errUnknow, errVideoFilters };

using TNotifyEvent = std::function<void(TFFBaseComponent *Sender)>;
using TPlayStateEvent = std::function<void(TFFBaseComponent *Sender, TPlayState APlayState)>;
using TPositionEvent = std::function<void(TFFBaseComponent *Sender, int64_t APTS)>;
using TPosition2Event =
    std::function<void(TFFBaseComponent *Sender, int64_t APTS, int64_t ABytes)>;
using TErrorNotifyEvent =
    std::function<void(TFFBaseComponent *Sender, TErrorType AError, const std::string &AMessage)>;

// An event handler slot. Worker threads read it while the application may assign or clear
// it, so the handler is copied out under a lock and called outside it.
template <typename F> class TEventSlot {
public:
  TEventSlot &operator=(F handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
    return *this;
  }
  TEventSlot &operator=(std::nullptr_t) {
    std::lock_guard guard(lock_);
    handler_ = nullptr;
    return *this;
  }
  explicit operator bool() const {
    std::lock_guard guard(lock_);
    return bool(handler_);
  }
  F Get() const {
    std::lock_guard guard(lock_);
    return handler_;
  }

private:
  mutable std::mutex lock_;
  F handler_;
};

} // namespace ziv
