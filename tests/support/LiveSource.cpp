// The C++ side of tests/support/net/live-source: the script runs as the leader of a process
// group that holds everything it starts, so the group is what is killed, stopped and waited
// for.
#include "tests/support/LiveSource.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace fs = std::filesystem;

namespace {

constexpr const char *ScriptPath = LUMACAP_SOURCE_DIR "/tests/support/net/live-source";
// HLS needs its first segment, and a loaded machine takes its time for everything.
constexpr int StartSeconds = 60;
constexpr int StopSeconds = 10;

constexpr int StampCells = 32, StampValueCells = 24, StampCell = 16;
constexpr uint32_t StampModulo = 1u << StampValueCells;
constexpr uint32_t StampCheck = 251;

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool PortFree(int port, int type) {
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  bool free = ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(s);
  return free;
}

// The processes of a group that still run (a zombie has let go of its sockets already).
bool GroupAlive(int group) {
  for (const auto &entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

bool WaitGone(int group, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (GroupAlive(group)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

} // namespace

const std::vector<std::string> &LiveSourceKinds() {
  static const std::vector<std::string> kinds{"udp",  "rtp",     "rtsp",  "srt",
                                              "rtmp", "http-ts", "mjpeg", "hls"};
  return kinds;
}

int LiveSourcePortCount(const std::string &kind) {
  if (kind == "rtp") return 4;
  if (kind == "rtsp" || kind == "srt") return 2;
  return 1;
}

int FreeLoopbackPorts(int count) {
  static std::mt19937 random(unsigned(::getpid()) ^
                             unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> base(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int first = base(random);
    bool free = true;
    for (int p = first; p < first + count && free; ++p)
      free = PortFree(p, SOCK_STREAM) && PortFree(p, SOCK_DGRAM);
    if (free) return first;
  }
  return 0;
}

TLiveSource::TLiveSource(std::string kind, int port, TLiveSourceSettings settings)
    : kind_(std::move(kind)), port_(port ? port : FreeLoopbackPorts(LiveSourcePortCount(kind_))),
      settings_(std::move(settings)) {
  std::string dir = TempDir("live-source-" + kind_ + "-" + std::to_string(port_));
  outPath_ = dir + "/address";
  logPath_ = dir + "/log";
}

TLiveSource::~TLiveSource() { Stop(); }

bool TLiveSource::Start() {
  error_.clear();
  if (group_ > 0) return true;
  if (port_ <= 0) {
    error_ = "no free ports for a " + kind_ + " source";
    return false;
  }
  std::vector<std::string> argv{ScriptPath,     kind_,
                                "--port",       std::to_string(port_),
                                "--input",      settings_.Input,
                                "--gop",        std::to_string(settings_.GopSeconds),
                                "--fps",        std::to_string(settings_.Fps)};
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The log runs on over restarts: what each run said stays readable.
  int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (input < 0 || out < 0 || log < 0) {
    for (int fd : {input, out, log})
      if (fd >= 0) ::close(fd);
    error_ = "cannot make the files of the " + kind_ + " source";
    return false;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the test program has threads.
    ::setpgid(0, 0);
    // SIGKILL: it must also end a source held still, and its parts go with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::dup2(input, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // Nothing else of the test program's: CTest waits for its pipes to close.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  for (int fd : {input, out, log}) ::close(fd);
  if (pid < 0) {
    error_ = "cannot start the " + kind_ + " source";
    return false;
  }
  // Also here: a kill right after the fork must reach the whole group.
  ::setpgid(pid, pid);
  pid_ = pid;
  group_ = pid;
  frozen_ = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(StartSeconds);
  while (true) {
    std::string text = FileText(outPath_);
    size_t end = text.find('\n');
    if (end != std::string::npos) {
      address_ = text.substr(0, end);
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      EndGroup(SIGKILL);
      error_ = "the " + kind_ + " source ended before it could be played: " + Log();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "the " + kind_ + " source was not ready after " + std::to_string(StartSeconds) +
               " s: " + Log();
      Kill();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TLiveSource::EndGroup(int signal) {
  if (group_ <= 0) return;
  ::kill(-group_, signal);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Its parts are the script's children, not this program's: they are waited for by name.
  if (!WaitGone(group_, StopSeconds)) ::kill(-group_, SIGKILL);
  WaitGone(group_, StopSeconds);
  group_ = -1;
  frozen_ = false;
}

void TLiveSource::Kill() { EndGroup(SIGKILL); }

void TLiveSource::Stop() {
  if (group_ <= 0) return;
  if (frozen_) Thaw();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(StopSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // What is left of it, if the script could not end it in time.
  EndGroup(SIGKILL);
}

void TLiveSource::Freeze() {
  if (group_ <= 0) return;
  ::kill(-group_, SIGSTOP);
  frozen_ = true;
}

void TLiveSource::Thaw() {
  if (group_ <= 0) return;
  ::kill(-group_, SIGCONT);
  frozen_ = false;
}

std::string TLiveSource::Log() const { return FileText(logPath_); }

bool ReadSendTime(const uint8_t *luma, int lineSize, int width, int height, uint32_t &sendMs) {
  if (!luma || width < StampCells * StampCell || height < StampCell) return false;
  const uint8_t *row = luma + ptrdiff_t(StampCell / 2) * lineSize;
  uint32_t value = 0, check = 0;
  for (int cell = 0; cell < StampCells; ++cell) {
    bool one = row[cell * StampCell + StampCell / 2] > 128;
    if (cell < StampValueCells)
      value |= uint32_t(one) << cell;
    else
      check |= uint32_t(one) << (cell - StampValueCells);
  }
  if (value % StampCheck != check) return false;
  sendMs = value;
  return true;
}

int64_t PictureAgeMs(uint32_t sendMs) {
  using namespace std::chrono;
  auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t age = (int64_t(uint64_t(now) % StampModulo) - int64_t(sendMs) + StampModulo) % StampModulo;
  // A picture from "the future" (clocks a little apart) comes out as a small negative age.
  return age > int64_t(StampModulo / 2) ? age - int64_t(StampModulo) : age;
}

} // namespace ziv::test
