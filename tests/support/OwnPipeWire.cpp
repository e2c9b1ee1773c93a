/*
 * Runs a private D-Bus, pipewire, wireplumber and PulseAudio interface below one temporary folder,
 * and points this process at them through two environment variables. The constructor makes the
 * folder and swaps the variables, so the addresses are settled before a server runs; Start then
 * brings the servers up one by one, waiting for each before the next. pids_ is the shared record:
 * a non-empty list means running, and Stop walks it backwards and empties it. The functions at the
 * end go through pactl to whatever server PULSE_SERVER names at the time.
 */
#include "tests/support/OwnPipeWire.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

constexpr const char *PulseConfigBelow = "/usr/share/pipewire/pipewire-pulse.conf";
constexpr const char *InstallHint = "scripts/install-deps unpacks it there";
// What each start may take on a busy machine.
constexpr int StartMilliseconds = 15000;

bool Succeeds(const std::string &command) {
  int status = 0;
  RunCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A variable that was absent is removed again, because an empty value would still count as set for
// getenv.
void Restore(const char *name, bool had, const std::string &value) {
  if (had)
    ::setenv(name, value.c_str(), 1);
  else
    ::unsetenv(name);
}

} // namespace

std::string PipeWirePulseConfig() { return std::string(LUMACAP_PIPEWIRE_PULSE_DIR) + PulseConfigBelow; }

// The former values are copied into strings before setenv replaces them, as getenv's pointer need
// not outlive that. A second object made meanwhile saves the first one's values, so two of them
// have to be destroyed in reverse order.
TOwnPipeWire::TOwnPipeWire(const std::string &name) {
  runtime_ = TempDir(name + "-pipewire");
  ::chmod(runtime_.c_str(), 0700);
  if (const char *server = std::getenv("PULSE_SERVER")) {
    hadServer_ = true;
    previousServer_ = server;
  }
  if (const char *dir = std::getenv("PIPEWIRE_RUNTIME_DIR")) {
    hadRuntime_ = true;
    previousRuntime_ = dir;
  }
  ::setenv("PULSE_SERVER", PulseServer().c_str(), 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
}

TOwnPipeWire::~TOwnPipeWire() {
  Stop();
  Restore("PULSE_SERVER", hadServer_, previousServer_);
  Restore("PIPEWIRE_RUNTIME_DIR", hadRuntime_, previousRuntime_);
}

std::string TOwnPipeWire::PulseServer() const { return "unix:" + runtime_ + "/pulse/native"; }

std::vector<std::string> TOwnPipeWire::ClientEnvironment() const {
  return {"PULSE_SERVER=" + PulseServer(), "PIPEWIRE_RUNTIME_DIR=" + runtime_};
}

bool TOwnPipeWire::Start() {
  if (!pids_.empty()) return true;
  error_.clear();
  std::string config = PipeWirePulseConfig();
  // Checked before anything starts, so this failure has no process to clean up.
  if (!std::filesystem::exists(config)) {
    error_ = "no PipeWire PulseAudio configuration at " + config + " (" + InstallHint + ")";
    return false;
  }
  std::string bus = "unix:path=" + runtime_ + "/bus";
  // Each server sees only this run's folders: its sockets, and the state the session manager
  // keeps (default sinks, stream volumes) instead of the user's. No X display: D-Bus would
  // start a bus of its own there.
  std::vector<std::string> env = {"env",
                                  "-u", "DISPLAY",
                                  "-u", "WAYLAND_DISPLAY",
                                  "-u", "PULSE_SERVER",
                                  "XDG_RUNTIME_DIR=" + runtime_,
                                  "PIPEWIRE_RUNTIME_DIR=" + runtime_,
                                  "PULSE_RUNTIME_PATH=" + runtime_ + "/pulse",
                                  "XDG_CONFIG_HOME=" + runtime_ + "/config",
                                  "XDG_STATE_HOME=" + runtime_ + "/state",
                                  "DBUS_SESSION_BUS_ADDRESS=" + bus};
  auto start = [&](const char *what, std::vector<std::string> argv, const std::function<bool()> &ready) {
    // The env words go in front of the command; env then replaces itself with the server, so the
    // pid that is kept is the server's own.
    argv.insert(argv.begin(), env.begin(), env.end());
    int pid = StartServer(argv, runtime_ + "/" + what + ".log");
    // Recorded before the wait, so that a server which runs but never gets ready is ended by the
    // Stop below as well.
    if (pid > 0) pids_.push_back(pid);
    if (pid > 0 && WaitUntil(ready, StartMilliseconds)) return true;
    error_ = std::string(what) + " did not start: " + Log();
    Stop();
    return false;
  };
  std::string socket = runtime_ + "/pipewire-0";
  // The probes name their server in the command itself rather than lean on what this process's
  // environment holds at that moment.
  std::string pw = "PIPEWIRE_RUNTIME_DIR=" + runtime_ + " ";
  std::string pulse = "PULSE_SERVER=" + PulseServer() + " ";
  // The && chain ends at the first failure, whose call has already set error_ and stopped the
  // earlier servers. The order matters: wireplumber needs both the bus and pipewire's socket.
  return start("dbus", {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
               [&] { return std::filesystem::exists(runtime_ + "/bus"); }) &&
         start("pipewire", {"pipewire"}, [&] { return std::filesystem::exists(socket); }) &&
         // The session manager's own metadata tells that it has taken the graph over: from then
         // on it links each new stream.
         start("wireplumber", {"wireplumber"},
               [&] { return Succeeds(pw + "pw-cli ls Metadata | grep -q 'metadata.name = \"default\"'"); }) &&
         start("pipewire-pulse", {"pipewire", "-c", config}, [&] { return Succeeds(pulse + "pactl info"); });
}

void TOwnPipeWire::Stop() {
  // The clients first, the bus last.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) StopServer(*pid);
  pids_.clear();
}

std::string TOwnPipeWire::Log() const {
  std::string text;
  for (const char *what : {"dbus", "pipewire", "wireplumber", "pipewire-pulse"}) {
    std::ifstream file(runtime_ + "/" + what + ".log");
    // A server whose turn never came has no log file and is left out.
    if (!file) continue;
    text += std::string("--- ") + what + "\n" + std::string(std::istreambuf_iterator<char>(file), {});
  }
  return text;
}

std::string LoadNullSink(const std::string &name) {
  int status = 0;
  std::string index =
      Trimmed(RunCommand("pactl load-module module-null-sink sink_name=" + name + " 2>&1", &status));
  // pactl prints the new module's index, such as "23" and a newline, which Trimmed cuts to "23".
  // Error text is merged in by 2>&1 and fails the digit test; the empty case needs its own test
  // because all_of is true for an empty range.
  if (status != 0 || index.empty() || !std::all_of(index.begin(), index.end(), ::isdigit)) {
    ADD_FAILURE() << "no null sink " << name << " could be made: " << index;
    return {};
  }
  return index;
}

void UnloadModule(const std::string &index) {
  if (!index.empty()) RunCommand("pactl unload-module " + index + " >/dev/null 2>&1");
}

} // namespace ziv::test
