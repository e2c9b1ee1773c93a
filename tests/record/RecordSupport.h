#pragma once
// What the recording tests share: ffprobe and ffmpeg on the files made, and zivplay run as a
// user runs it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ziv::test {

inline const std::string TestDevices = "video=Test Pattern:audio=Test Tone";

// The text quoted for the shell.
std::string Quoted(const std::string &text);
// The lines of a text that are not empty.
std::vector<std::string> Lines(const std::string &text);
// ffprobe's answer (errors included) for the file, asked with `args`.
std::string Probe(const std::string &file, const std::string &args);
// The packets' content of the first stream of a kind ("v" or "a"), one hash each, in order.
std::vector<std::string> PacketHashes(const std::string &file, const char *kind);
std::vector<std::string> CodecTypes(const std::string &file);
// The end of the last packet of the file, seconds; 0 when none can be read.
double LastPacketEnd(const std::string &file);
// The time of the first packet of the first stream of a kind (in the file's clock); -1 without.
double FirstPacketTime(const std::string &file, const char *kind);
// Decodes every stream of the file to the end; true when ffmpeg could, with its complaints.
bool DecodesToTheEnd(const std::string &file, std::string &complaints);

// A figure of zivplay's --stats line in its output ("recorded_pictures"); -1 without one.
long long StatsFigure(const std::string &output, const std::string &name);

// A zivplay built with the race detector is told what this test program is told about the
// libraries' own threads (tests/sanitizer): its findings there are not the engine's.
void ShareSanitizerSuppressions();
// Runs zivplay with the arguments (shell words), its standard output and error together.
std::string Zivplay(const std::string &arguments, int *status);

class RecordZivplayTest : public testing::Test {
protected:
  void SetUp() override;
};

} // namespace ziv::test
