#pragma once
// The product web address and the link the "Web Site" button opens.
#include <QString>

namespace ziv {

// The main address, or the one for Chinese-language systems.
QString ProductWebAddress();
// The address followed by "/?from=exe_" and the executable's base name (brackets removed,
// blanks as "_"), all in lower case.
QString WebSiteTarget(const QString &webAddress, const QString &executablePath);

} // namespace ziv
