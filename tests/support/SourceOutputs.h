#pragma once
// Which sources of the sound server are being recorded, and by whom: for tests that check
// which of two devices of one name a capture opened.
#include <string>
#include <vector>

namespace ziv::test {

// The media libraries' sound-server input names its client after them ("Lavf59.27.100").
inline constexpr const char *MediaLibrariesClient = "Lavf";

// The names of the sources that clients whose application name starts with `client` record
// from, one per recording stream, as the current sound server (PULSE_SERVER) lists them.
std::vector<std::string> RecordedSources(const std::string &client = MediaLibrariesClient);

} // namespace ziv::test
