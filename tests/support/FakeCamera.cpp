/*
 * Runs a gst-launch test picture as a PipeWire video source and asks `pw-cli` whether the graph
 * shows it. Start builds the pipeline, launches it and polls by node name until the node has an
 * id; Stop ends the process and polls until that id is gone, so success depends on the graph and
 * not just on the process. The lookups run `pw-cli` afresh at each call and cut its text into one
 * block per object. A separate helper holds a process still by signals.
 */
#include "tests/support/FakeCamera.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

// What a start or a stop may take on a busy machine.
constexpr int NodeWaitMilliseconds = 15000;
constexpr const char *CompressedFormat = "MJPG";
// Opens each block. Its length, 4, is also where the id's digits start.
constexpr const char *NodeHeader = "\tid ";

// Puts a full alpha byte in front and drops what is above 24 bits: 0x00ff00 gives 0xff00ff00.
std::string Hex(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0xff%06x", colour & 0xffffffu);
  return text;
}

// One block per object of `pw-cli ls TYPE`: its "id N, type ..." line and then its
// properties, one `key = "value"` a line.
std::vector<std::string> ObjectBlocks(const std::string &type) {
  std::string text = RunCommand("pw-cli ls " + type + " 2>/dev/null");
  std::vector<std::string> blocks;
  size_t start = text.find(NodeHeader);
  while (start != std::string::npos) {
    size_t next = text.find(NodeHeader, start + 1);
    blocks.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    start = next;
  }
  return blocks;
}

// The tab in the marker keeps a key from matching the tail of a longer one. A missing key gives an
// empty string.
std::string Quoted(const std::string &block, const std::string &key) {
  std::string marker = "\t" + key + " = \"";
  size_t at = block.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  return block.substr(at, block.find('"', at) - at);
}

} // namespace

std::string PipeWireNodeProperty(const std::string &nodeName, const std::string &key) {
  for (const std::string &block : ObjectBlocks("Node")) {
    if (Quoted(block, "node.name") != nodeName) continue;
    if (key != "id") return Quoted(block, key);
    // With id 42 the comma is at 6, so the 2 characters from 4 on are taken.
    size_t digits = std::string(NodeHeader).size();
    return block.substr(digits, block.find(',') - digits);
  }
  return {};
}

int PipeWireClientPid(const std::string &applicationName) {
  for (const std::string &block : ObjectBlocks("Client"))
    if (Quoted(block, "application.name") == applicationName) return std::atoi(Quoted(block, "pipewire.sec.pid").c_str());
  return 0;
}

TFrozenProcess::TFrozenProcess(int pid) : pid_(pid) {
  // kill with 0 or a negative pid would signal whole groups of processes, and PipeWireClientPid
  // gives 0 when it finds no client.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void TFrozenProcess::Thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  // Forgotten, so that the destructor after a Thaw does not signal a pid that may belong to
  // another process by then.
  pid_ = 0;
}

TFakeCamera::TFakeCamera(std::string name, std::string description, TFakeCameraMode mode)
    : name_(std::move(name)), description_(std::move(description)), mode_(std::move(mode)) {
  log_ = TempDir("fakecam-" + name_) + "/gst-launch.log";
}

TFakeCamera::~TFakeCamera() { Stop(); }

std::string TFakeCamera::Serial() const { return PipeWireNodeProperty(name_, "object.serial"); }
std::string TFakeCamera::Id() const { return PipeWireNodeProperty(name_, "id"); }

bool TFakeCamera::Start() {
  if (pid_ > 0) return true;
  error_.clear();
  std::string size = ",width=" + std::to_string(mode_.Width) + ",height=" + std::to_string(mode_.Height) +
                     ",framerate=" + std::to_string(mode_.Rate) + "/1";
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true"};
  if (mode_.SolidColour != 0) {
    argv.push_back("pattern=solid-color");
    argv.push_back("foreground-color=" + Hex(mode_.SolidColour));
  }
  if (mode_.Format == CompressedFormat)
    argv.insert(argv.end(), {"!", "video/x-raw,format=I420" + size, "!", "jpegenc", "!", "image/jpeg" + size});
  else
    argv.insert(argv.end(), {"!", "video/x-raw,format=" + mode_.Format + size});
  // gst-launch joins its words and parses them again: the properties must be one quoted word,
  // the description quoted inside it.
  argv.insert(argv.end(), {"!", "pipewiresink", "mode=provide",
                           "stream-properties=\"props,media.class=Video/Source,media.role=Camera,node.name=" +
                               name_ + ",node.description=\\\"" + description_ + "\\\"\""});
  pid_ = StartServer(argv, log_);
  if (pid_ > 0 && WaitUntil([&] { return !Id().empty(); }, NodeWaitMilliseconds)) return true;
  // Set before Stop, which replaces this message if the node then stays in the graph.
  error_ = "the fake camera " + name_ + " did not appear in the graph: " + Log();
  Stop();
  return false;
}

void TFakeCamera::Stop() {
  if (pid_ <= 0) return;
  StopServer(pid_);
  pid_ = -1;
  if (!WaitUntil([&] { return Id().empty(); }, NodeWaitMilliseconds))
    error_ = "the fake camera " + name_ + " stayed in the graph after its end";
}

std::string TFakeCamera::Log() const {
  std::ifstream file(log_);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace ziv::test
