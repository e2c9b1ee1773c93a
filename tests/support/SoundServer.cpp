#include "tests/support/SoundServer.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

TOwnSoundServer::TOwnSoundServer(const std::string &name) : sink_(name) {
  runtime_ = TempDir(name + "-pulse");
  ::chmod(runtime_.c_str(), 0700);
  // previousServer_ stays empty when the variable was unset or empty; the destructor then removes
  // the variable instead of restoring it.
  if (const char *server = std::getenv("PULSE_SERVER")) previousServer_ = server;
  ::setenv("PULSE_SERVER", ("unix:" + runtime_ + "/pulse/native").c_str(), 1);
}

TOwnSoundServer::~TOwnSoundServer() {
  Kill();
  if (previousServer_.empty())
    ::unsetenv("PULSE_SERVER");
  else
    ::setenv("PULSE_SERVER", previousServer_.c_str(), 1);
}

bool TOwnSoundServer::Start() {
  if (pid_ > 0) return true;
  // The server finds its runtime folder through its environment; the test program's own
  // stays as it is. Without a session bus: the X display's (which D-Bus starts for it) or a
  // desktop's has the suite's or the desktop's own server on it, holding the name every
  // PulseAudio takes, and this one would end at once.
  pid_ = StartServer({"env", "-u", "PULSE_SERVER", "-u", "DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
                      "XDG_RUNTIME_DIR=" + runtime_,
                      "PULSE_RUNTIME_PATH=" + runtime_ + "/pulse", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                      "-n", "--log-target=stderr", "--log-level=error",
                      "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=" + sink_,
                      "--load=module-always-sink"},
                     runtime_ + "/pulseaudio.log");
  if (pid_ <= 0) return false;
  bool up = WaitUntil(
      [] {
        int status = 0;
        RunCommand("pactl info >/dev/null 2>&1", &status);
        return status == 0;
      },
      10000);
  if (!up) {
    Kill();
    return false;
  }
  RunCommand("pactl set-default-sink " + sink_ + " >/dev/null 2>&1");
  keeper_ = KeepSinkAwake(sink_, runtime_ + "/sink-keeper.log");
  return true;
}

void TOwnSoundServer::Kill() {
  // StopServer ignores a pid of -1, so Kill may run again, as the destructor does after a test's
  // own Kill.
  StopServer(pid_, SIGKILL);
  pid_ = -1;
  StopServer(keeper_);
  keeper_ = -1;
}

std::string TOwnSoundServer::Log() const {
  std::ifstream file(runtime_ + "/pulseaudio.log");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace ziv::test
