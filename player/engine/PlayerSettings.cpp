/*
 * Builds the texts for setting values and ranges, and reports a refused value as a player error
 * but a clamped one only as a warning in the log.
 */
#include "player/engine/PlayerSettings.h"

#include <cinttypes>

#include "binding/MyUtils.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

std::string SettingValueText(double value) {
  if (std::isnan(value)) return "NaN";
  // Six significant digits: 0.25 gives "0.25" and 4.0 gives "4", but 4.0000001 also reads "4".
  return LocalizeDecimal(StrPrintf("%g", value));
}

std::string SettingValueText(int64_t value) {
  // Otherwise the unset time would print as -9223372036854775808.
  if (value == NotSetTime) return "AV_NOPTS_VALUE";
  return StrPrintf("%" PRId64, value);
}

std::string SettingRangeText(double lowest, double highest, bool withUnset) {
  return "from " + SettingValueText(lowest) + " to " + SettingValueText(highest) +
         (withUnset ? ", or AV_NOPTS_VALUE for none" : "");
}

std::string SettingRangeText(int64_t lowest, int64_t highest, bool withUnset) {
  // For PlayDuration: "from 0 to 4611686018427387903, or AV_NOPTS_VALUE for none".
  return "from " + SettingValueText(lowest) + " to " + SettingValueText(highest) +
         (withUnset ? ", or AV_NOPTS_VALUE for none" : "");
}

void RefuseSetting(TFFBasePlayer &player, const char *name, const std::string &value,
                   const std::string &allowed) {
  player.ReportError(StrPrintf(SettingRefusedText, name, value.c_str(), allowed.c_str()), true);
}

void ReportSettingClamped(TFFBasePlayer &player, const char *name, const std::string &value,
                          const std::string &range, const std::string &used) {
  // Set calls this before it stores the bound, so the setting still holds its old value here.
  GetLogger()->Log(&player, llWarning,
                   StrPrintf(SettingClampedText, name, value.c_str(), range.c_str(), used.c_str()));
}

} // namespace ziv
