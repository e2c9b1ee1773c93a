#pragma once
// The items of the viewer's two device lists. Each shows "video=" or "audio=" and the
// device's label (its friendly name, with " (2)" for a second device of the same name) and
// carries the device's entry, "video=" or "audio=" and its identity, which the input name,
// the device settings and the remembered choice use. An item put in by hand has its text only,
// which is then its entry.
#include <QComboBox>
#include <QString>

#include "capture/CaptureDevices.h"

namespace ziv {

namespace DeviceRole {
inline constexpr int Entry = Qt::UserRole;   // "audio=lumanull.monitor"
inline constexpr int Named = Qt::UserRole + 1; // "audio=Monitor of Null Output"
} // namespace DeviceRole

// "video=" or "audio="
QString DevicePrefix(TCaptureCategory category);
// Empties the list and fills it with the devices of that category, in their order.
void FillDeviceItems(QComboBox *list, TCaptureCategory category);
QString EntryAt(const QComboBox *list, int index);
inline QString CurrentEntry(const QComboBox *list) { return EntryAt(list, list->currentIndex()); }
// The item a name means ("audio=" and an identity, a friendly name as earlier versions
// remembered it and --audio gives it, or a label): as the capture input would choose, the
// identity first, then the first of that name, then the label. -1 when no item matches.
int FindEntry(const QComboBox *list, const QString &entry);

} // namespace ziv
