#include "tests/support/TestSupport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"

namespace ziv::test {

namespace fs = std::filesystem;

namespace {

std::vector<pid_t> &StartedServers() {
  static std::vector<pid_t> pids;
  return pids;
}

// Last started first: the sink keeper goes before the sound server it records from.
void StopServers() {
  for (auto pid = StartedServers().rbegin(); pid != StartedServers().rend(); ++pid) {
    ::kill(*pid, SIGTERM);
    ::waitpid(*pid, nullptr, 0);
  }
  StartedServers().clear();
}

// Starts a server with its input from /dev/null and its output in logPath. It inherits none
// of the test program's descriptors, so that CTest, which waits for the test's output pipes
// to close, does not wait for the server; passFd (when not -1) reaches it as descriptor 3.
// It gets SIGTERM when the test program ends in any way, crashes included. That signal
// follows the forking thread, so servers are started from the main thread, where tests run.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &logPath, int passFd = -1) {
  // Everything the child needs is made before fork: between fork and exec it may only make
  // async-signal-safe calls, the test program having threads of its own.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input < 0 || log < 0) {
    if (input >= 0) ::close(input);
    if (log >= 0) ::close(log);
    return -1;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The parent may have died before the death signal was asked for.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    // Each is first copied to 10 or above: one may already have a number from 0 to 3 (when
    // the parent runs with one of those closed), and dup2 onto its own number would leave
    // the close-on-exec flag set.
    int in = ::fcntl(input, F_DUPFD, 10), out = ::fcntl(log, F_DUPFD, 10);
    int pass = passFd >= 0 ? ::fcntl(passFd, F_DUPFD, 10) : -1;
    if (in < 0 || out < 0 || (passFd >= 0 && pass < 0)) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    if (pass >= 0) ::dup2(pass, 3);
    ::close_range(pass >= 0 ? 4 : 3, ~0u, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(input);
  ::close(log);
  if (pid > 0) {
    if (StartedServers().empty()) std::atexit(StopServers);
    StartedServers().push_back(pid);
  }
  return pid;
}

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool WaitUntil(const std::function<bool()> &ready, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 50) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

bool DisplayWorks(const std::string &display) {
  int status = 0;
  RunCommand("DISPLAY=" + display + " xdpyinfo >/dev/null 2>&1 || DISPLAY=" + display +
                 " xset q >/dev/null 2>&1",
             &status);
  if (status == 0) return true;
  // Without the X utilities: the server's socket tells enough.
  std::string number = display.substr(display.find(':') + 1);
  number = number.substr(0, number.find('.'));
  return fs::exists("/tmp/.X11-unix/X" + number);
}

// The keeper of a null sink (KeepSinkAwake) has the same client name as the player tests'
// own keeper, which then sees this one and starts none.
constexpr const char *KeeperClientName = "lumacap-sink-keeper";

// Closing an output stream on an idle null sink also waits up to two seconds for its drain.
void KeepNullSinkAwake(const std::string &logPath) { KeepSinkAwake(NullSinkName, logPath); }

} // namespace

int StartServer(const std::vector<std::string> &argv, const std::string &logPath) {
  return Spawn(argv, logPath);
}

void StopServer(int pid, int signal) {
  if (pid <= 0) return;
  auto &servers = StartedServers();
  auto known = std::find(servers.begin(), servers.end(), pid);
  if (known == servers.end()) return;
  servers.erase(known);
  ::kill(pid, signal);
  ::waitpid(pid, nullptr, 0);
}

int KeepSinkAwake(const std::string &sink, const std::string &logPath) {
  int pid = Spawn({"parec", "--device=" + sink + ".monitor", "--raw", "--latency-msec=10",
                   std::string("--client-name=") + KeeperClientName, "/dev/null"},
                  logPath);
  bool recording = pid > 0 && WaitUntil(
                                  [] {
                                    int rc = 0;
                                    RunCommand(std::string("pactl list source-outputs 2>/dev/null | grep -q ") +
                                                   KeeperClientName,
                                               &rc);
                                    return rc == 0;
                                  },
                                  5000);
  if (!recording) {
    ADD_FAILURE() << "the null sink's keeper did not start: " << FileText(logPath);
    return pid;
  }
  // The sink takes up the new latency only after the long sleep it is in; a suspend and
  // resume starts its clock again at once.
  RunCommand("pactl suspend-sink " + sink + " 1 >/dev/null 2>&1; pactl suspend-sink " + sink +
             " 0 >/dev/null 2>&1");
  return pid;
}

std::string RunCommand(const std::string &command, int *status) {
  std::string out;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void LoadPlayerLibraries() {
  TFFLoader &loader = FFLoader();
  if (loader.LibsLoaded(PlayerLibraries)) return;
  loader.SetLibraryPath("");
  ASSERT_TRUE(loader.LoadLibs(PlayerLibraries)) << loader.LastErrMsg();
}

std::string EnsureDisplay() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  const char *current = std::getenv("DISPLAY");
  if (current && *current && DisplayWorks(current)) return current;
  // Xvfb picks a free display itself and writes its number: no race with other test
  // programs starting servers at the same time.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  std::string log = TempDir("xvfb") + "/xvfb.log";
  // -noreset: see scripts/with-servers; a connection made while the server starts over fails.
  pid_t pid = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"},
                    log, fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    ADD_FAILURE() << "no X server could be started: " << FileText(log);
    return {};
  }
  std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);
  return display;
}

std::string EnsureOwnDisplay() {
  static std::once_flag forgetShared;
  std::call_once(forgetShared, [] { ::unsetenv("DISPLAY"); });
  return EnsureDisplay();
}

std::string EnsureSoundServer() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  int status = 0;
  RunCommand("pactl list short sinks 2>/dev/null | grep -q " + std::string(NullSinkName), &status);
  if (status == 0) return NullSinkName;
  // A private server of our own, so that tests never play into a person's speakers.
  std::string runtime = TempDir("pulse-runtime");
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (runtime + "/pulse").c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  std::string pulseLog = runtime + "/pulseaudio.log";
  Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr",
         "--log-level=error", "--load=module-native-protocol-unix",
         std::string("--load=module-null-sink sink_name=") + NullSinkName,
         std::string("--load=module-always-sink")},
        pulseLog);
  bool up = WaitUntil(
      [] {
        int rc = 0;
        RunCommand("pactl info >/dev/null 2>&1", &rc);
        return rc == 0;
      },
      10000);
  if (!up) {
    ADD_FAILURE() << "PulseAudio could not be started: " << FileText(pulseLog);
    return {};
  }
  RunCommand(std::string("pactl set-default-sink ") + NullSinkName + " >/dev/null 2>&1");
  KeepNullSinkAwake(runtime + "/sink-keeper.log");
  return NullSinkName;
}

std::string MediaFile(const std::string &name, const std::string &args) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  fs::create_directories(LUMACAP_TEST_MEDIA_DIR);
  std::string path = std::string(LUMACAP_TEST_MEDIA_DIR) + "/" + name;
  if (fs::exists(path) && fs::file_size(path) > 0) return path;
  std::string temp = path + ".part." + std::to_string(::getpid()) + fs::path(name).extension().string();
  int status = 0;
  std::string out = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" +
                                   temp + "' 2>&1",
                               &status);
  if (status != 0) {
    ADD_FAILURE() << "ffmpeg failed for " << name << ": " << out;
    fs::remove(temp);
    return {};
  }
  fs::rename(temp, path);
  return path;
}

std::string TempDir(const std::string &name) {
  fs::path dir = fs::path(LUMACAP_BINARY_DIR) / "test-tmp" /
                 (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

TWatchdog::TWatchdog(std::string name, int seconds) : name_(std::move(name)) {
  thread_ = std::thread([this, seconds] {
    std::unique_lock lock(lock_);
    if (!doneChanged_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
      std::fprintf(stderr, "hang: %s did not finish in %d s\n", name_.c_str(), seconds);
      std::fflush(stderr);
      std::abort();
    }
  });
}

TWatchdog::~TWatchdog() {
  {
    std::lock_guard guard(lock_);
    done_ = true;
  }
  doneChanged_.notify_all();
  thread_.join();
}

} // namespace ziv::test
