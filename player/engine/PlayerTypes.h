#pragma once
// Types the player shares with its users: play states, error kinds, the event signatures and
// the text settings that the application writes while engine threads read them.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "binding/FFBaseComponent.h"

struct AVFormatContext;

namespace ziv {

// psLost: a live network input lost its connection (or stopped delivering) and is being
// opened again; psPlay follows once its pictures are back.
enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd, psLost };
enum TErrorType { errUnknow, errVideoFilters };

// Output volume of the audio callback: 0 (silence) to 128 (as decoded).
using TAudioVolume = int;
inline constexpr TAudioVolume MaxAudioVolume = 128;

using TNotifyEvent = std::function<void(TFFBaseComponent *Sender)>;
using TPlayStateEvent = std::function<void(TFFBaseComponent *Sender, TPlayState APlayState)>;
using TPositionEvent = std::function<void(TFFBaseComponent *Sender, int64_t APTS)>;
using TPosition2Event =
    std::function<void(TFFBaseComponent *Sender, int64_t APTS, int64_t ABytes)>;
using TErrorNotifyEvent =
    std::function<void(TFFBaseComponent *Sender, TErrorType AError, const std::string &AMessage)>;
// ADuration in microseconds (-1 unknown); the handler may change the drawing size.
using TFileOpenEvent =
    std::function<void(TFFBaseComponent *Sender, int64_t ADuration, int AFrameWidth,
                       int AFrameHeight, int &AScreenWidth, int &AScreenHeight)>;
using TBeforeFindStreamInfoEvent =
    std::function<void(TFFBaseComponent *Sender, AVFormatContext *AFormatContext)>;
// A recording stopped by itself (a full disk, a file that went away); AMessage says why.
using TRecordFailedEvent =
    std::function<void(TFFBaseComponent *Sender, const std::string &AMessage)>;
// Runs on the audio device's thread before the block is played; the handler may change the
// samples (signed 16-bit, interleaved) in place.
using TAudioHookEvent =
    std::function<void(TFFBaseComponent *Sender, int64_t APTS, uint8_t *ASample, int ASize,
                       int ASampleRate, int AChannels)>;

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

// A text setting of the player: the application writes it (normally before Open), engine
// threads read it at the points where it applies, the per-open reset empties it.
class TSettingText {
public:
  TSettingText() = default;
  TSettingText(const TSettingText &) = delete;
  TSettingText &operator=(const TSettingText &other) { return *this = other.Get(); }
  TSettingText &operator=(std::string value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
    return *this;
  }
  TSettingText &operator=(const char *value) { return *this = std::string(value ? value : ""); }
  std::string Get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  operator std::string() const { return Get(); }
  bool Empty() const {
    std::lock_guard guard(lock_);
    return value_.empty();
  }

private:
  mutable std::mutex lock_;
  std::string value_;
};

} // namespace ziv
