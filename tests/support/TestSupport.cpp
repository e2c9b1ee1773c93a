#include "tests/support/TestSupport.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

void StopServers() {
  for (pid_t pid : StartedServers()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  StartedServers().clear();
}

pid_t Spawn(const std::vector<std::string> &argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) {
    if (StartedServers().empty()) std::atexit(StopServers);
    StartedServers().push_back(pid);
  }
  return pid;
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

} // namespace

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
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  pid_t pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24",
                     "-nolisten", "tcp"});
  ::close(fds[1]);
  std::string number;
  char c;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    ADD_FAILURE() << "no X server could be started";
    return {};
  }
  std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);
  return display;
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
  Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr",
         "--log-level=error", "--load=module-native-protocol-unix",
         std::string("--load=module-null-sink sink_name=") + NullSinkName,
         std::string("--load=module-always-sink")});
  bool up = WaitUntil(
      [] {
        int rc = 0;
        RunCommand("pactl info >/dev/null 2>&1", &rc);
        return rc == 0;
      },
      10000);
  if (!up) {
    ADD_FAILURE() << "PulseAudio could not be started";
    return {};
  }
  RunCommand(std::string("pactl set-default-sink ") + NullSinkName + " >/dev/null 2>&1");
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

} // namespace ziv::test
