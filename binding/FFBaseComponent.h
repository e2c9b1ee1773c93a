#pragma once
// Common ancestor of the player, the inspection component and the logger.
#include <cstdint>
#include <string>

#include "binding/EnumSet.h"

namespace ziv {

inline constexpr const char *ComponentSetVersion = "7.8";
inline constexpr int DefaultIoTimeout = 30000;

class TFFBaseComponent {
public:
  explicit TFFBaseComponent(TFFBaseComponent *owner = nullptr);
  virtual ~TFFBaseComponent() = default;
  TFFBaseComponent(const TFFBaseComponent &) = delete;
  TFFBaseComponent &operator=(const TFFBaseComponent &) = delete;

  TFFBaseComponent *Owner() const { return owner_; }
  const std::string &Name() const { return name_; }
  void SetName(const std::string &name) { name_ = name; }
  // Class name used in log prefixes ("[Class.Name] ").
  virtual const char *ClassName() const { return "TFFBaseComponent"; }

  std::string About;
  const std::string &Version() const { return version_; }

  // Longest time one blocking input call may take before the interrupt callback aborts it;
  // 0 or less means no limit.
  int IoTimeout() const { return ioTimeout_; }
  virtual void SetIoTimeout(int milliseconds) { ioTimeout_ = milliseconds; }
  // A second time-out, kept for users of the component set; nothing here reads it.
  int ConnectTimeout() const { return connectTimeout_; }
  virtual void SetConnectTimeout(int milliseconds) { connectTimeout_ = milliseconds; }

private:
  TFFBaseComponent *owner_;
  std::string name_;
  std::string version_ = ComponentSetVersion;
  int ioTimeout_ = DefaultIoTimeout;
  int connectTimeout_ = DefaultIoTimeout;
};

// Seek flags in the order of the media library's bits 1, 2, 4 and 8.
enum TSeekFlag { sfBackward, sfByte, sfAny, sfFrame };
using TSeekFlags = TEnumSet<TSeekFlag, uint8_t>;
int SeekFlagsToInt(TSeekFlags flags);

} // namespace ziv
