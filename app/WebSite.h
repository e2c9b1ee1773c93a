#pragma once
// The product web address, the link the "Web Site" button opens, and the start of the user's
// web browser on it.
#include <QString>
#include <functional>

class QObject;

namespace ziv {

inline constexpr const char *NoBrowserText = "No web browser could be started for %1.";

// The main address, or the one for Chinese-language systems.
QString ProductWebAddress();
// The address followed by "/?from=exe_" and the executable's base name (brackets removed,
// blanks as "_"), all in lower case.
QString WebSiteTarget(const QString &webAddress, const QString &executablePath);

// Hands the address to the desktop's opener (xdg-open) and watches how it ends: an opener
// that is missing, cannot start, or ends with a failure (no browser, no handler for the
// address) calls `failed` with NoBrowserText on the owner's thread. Without xdg-open, Qt's own
// search for a browser is asked. The opener process belongs to `owner`.
void OpenWebSite(QObject *owner, const QString &target,
                 const std::function<void(const QString &)> &failed);

} // namespace ziv
