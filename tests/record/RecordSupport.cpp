// What the recording tests share.
#include "tests/record/RecordSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace ziv::test {

std::string Quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Probe(const std::string &file, const std::string &args) {
  return RunCommand("ffprobe -v error " + args + " " + Quoted(file) + " 2>&1");
}

// The packets' content of the first stream of a kind ("v" or "a"), one hash each, in order.
std::vector<std::string> PacketHashes(const std::string &file, const char *kind) {
  std::vector<std::string> hashes;
  for (const std::string &line : Lines(Probe(file, std::string("-select_streams ") + kind +
                                                       ":0 -show_data_hash MD5 -show_entries packet=data_hash")))
    if (size_t at = line.find("MD5:"); at != std::string::npos) hashes.push_back(line.substr(at));
  return hashes;
}

std::vector<std::string> CodecTypes(const std::string &file) {
  // A transport stream lists its streams again under its program: each index counts once.
  std::vector<std::string> types;
  std::vector<int> seen;
  for (const std::string &line : Lines(Probe(file, "-show_entries stream=index,codec_type -of csv=p=0"))) {
    int index = -1;
    char type[32] = {};
    if (std::sscanf(line.c_str(), "%d,%31s", &index, type) != 2) {
      types.push_back(line);
      continue;
    }
    if (std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
    seen.push_back(index);
    types.push_back(type);
  }
  return types;
}

// The end of the last packet of the file, seconds; 0 when none can be read.
double LastPacketEnd(const std::string &file) {
  double end = 0;
  for (const std::string &line : Lines(Probe(file, "-show_entries packet=pts_time,duration_time -of csv=p=0"))) {
    double pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) >= 1) end = std::max(end, pts + duration);
  }
  return end;
}

// Decodes every stream of the file to the end; true when ffmpeg could, with its complaints.
bool DecodesToTheEnd(const std::string &file, std::string &complaints) {
  int status = -1;
  complaints = RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null - 2>&1", &status);
  return status == 0;
}

double FirstPacketTime(const std::string &file, const char *kind) {
  // AVI keeps no presentation times: the decoding time stands for it there.
  std::string out = Probe(file, std::string("-select_streams ") + kind +
                                    ":0 -read_intervals %+#1 -show_entries packet=pts_time,dts_time -of csv=p=0");
  double pts = -1, dts = -1;
  if (std::sscanf(out.c_str(), "%lf,%lf", &pts, &dts) >= 1) return pts;
  if (std::sscanf(out.c_str(), "N/A,%lf", &dts) == 1) return dts;
  return -1;
}

long long StatsFigure(const std::string &output, const std::string &name) {
  long long value = -1;
  std::string key = "\"" + name + "\": ";
  if (size_t at = output.find(key); at != std::string::npos)
    std::sscanf(output.c_str() + at + key.size(), "%lld", &value);
  return value;
}

#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_suppressions();
#endif

// A zivplay built with the race detector is told what this test program is told about the
// libraries' own threads (tests/sanitizer): its findings there are not the engine's.
void ShareSanitizerSuppressions() {
#if defined(__SANITIZE_THREAD__)
  static bool shared = false;
  if (shared) return;
  shared = true;
  std::string file = TempDir("record-tsan") + "/suppressions.txt";
  std::ofstream(file) << __tsan_default_suppressions();
  const char *options = std::getenv("TSAN_OPTIONS");
  std::string joined = std::string(options ? options : "") + " suppressions=" + file;
  ::setenv("TSAN_OPTIONS", joined.c_str(), 1);
#endif
}

std::string Zivplay(const std::string &arguments, int *status) {
  return RunCommand(std::string(ZIVPLAY_PROGRAM) + " " + arguments + " 2>&1", status);
}

void RecordZivplayTest::SetUp() {
  ShareSanitizerSuppressions();
  EnsureDisplay();
  EnsureSoundServer();
}

} // namespace ziv::test
