/*
 * Runs a GNOME session of the test's own through a Python launcher and points this process's
 * environment at it. Start waits for the ready file, whose NAME=value lines are kept in client_
 * and then set as variables; Stop puts the former values back and ends the launcher. Screenshots,
 * screen casts and questions about the portal go through a second script, run as a command or, for
 * a cast, as a helper that lives until Stop. The environment is the whole process's, so whatever
 * reads it between Start and Stop sees this session.
 */
#include "tests/support/OwnGnomeSession.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace fs = std::filesystem;

namespace {

constexpr const char *Launcher = "/tests/support/gnome-session.py";
constexpr const char *Remote = "/tests/support/gnome-remote.py";
constexpr const char *Python = "/usr/bin/python3";
// Appended to the runtime folder, as the launcher's log is; the two scripts are appended to the
// source folder.
constexpr const char *ReadyFile = "/ready";
constexpr const char *LauncherLog = "/session.log";
// The launcher's own bound on each server is 30 s; this one covers all of them.
constexpr int StartMilliseconds = 90000, StopMilliseconds = 20000;
// The variables the session sets here, and which this process may have had before.
const char *const Variables[] = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                 "PIPEWIRE_RUNTIME_DIR", "DISPLAY"};
// What Error() says.
constexpr const char *NotInstalledText =
    "mutter or xdg-desktop-portal-gnome is not installed (scripts/install-deps installs them)";
constexpr const char *NoFolderText = "cannot make a runtime folder below /tmp";
constexpr const char *NoLauncherText = "cannot start the GNOME session's launcher";
constexpr const char *NotUpText = "the GNOME session did not come up: ";
constexpr const char *NoScreenshotText = "no screenshot of the GNOME session: ";
constexpr const char *NoCastHelperText = "cannot start mutter's screen cast";
constexpr const char *NoCastText = "no screen cast of mutter: ";
constexpr const char *NoBackendText = "the portal's GNOME backend does not serve the screen cast: ";
// Log() joins these in this order, each with .log added; "session" is the launcher's own.
constexpr const char *ServerLogs[] = {"session", "dbus", "system-dbus", "pipewire", "wireplumber", "mutter"};

// WNOWAIT leaves an ended child unreaped, so its pid cannot pass to another process before Stop
// signals it. While the child runs, waitid returns 0 and si_pid stays 0. An error, such as no such
// child, counts as ended, so that no wait hangs on it.
bool Ended(int pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Makes one shell word of the text: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

} // namespace

TOwnGnomeSession::TOwnGnomeSession(const std::string &name, TOptions options)
    : name_(name), options_(options) {}

TOwnGnomeSession::~TOwnGnomeSession() {
  // The servers must be gone before their folder is. The error code keeps a failed removal from
  // throwing out of the destructor.
  Stop();
  if (!runtime_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }
}

std::string TOwnGnomeSession::RemoteCommand() {
  return std::string(Python) + " " + LUMACAP_SOURCE_DIR + Remote;
}

bool TOwnGnomeSession::Start() {
  if (pid_ > 0) return true;
  error_.clear();
  int status = 0;
  RunCommand("command -v mutter >/dev/null 2>&1 && command -v /usr/libexec/xdg-desktop-portal-gnome"
             " >/dev/null 2>&1",
             &status);
  if (status != 0) {
    error_ = NotInstalledText;
    return false;
  }
  if (runtime_.empty()) {
    // Below /tmp: the socket paths must stay short.
    std::string pattern = "/tmp/lumacap-gnome-" + name_ + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      error_ = NoFolderText;
      return false;
    }
    // mkdtemp has filled in the pattern in place. The folder outlives Stop, so the logs stay
    // readable and a later Start uses it again.
    runtime_ = pattern;
  }
  // A ready file from an earlier run would end the wait below at once.
  fs::remove(runtime_ + ReadyFile);
  std::vector<std::string> argv = {Python, std::string(LUMACAP_SOURCE_DIR) + Launcher,
                                    "--runtime", runtime_,
                                    "--ready", runtime_ + ReadyFile,
                                    "--size", std::to_string(options_.Width) + "x" +
                                                  std::to_string(options_.Height)};
  if (!options_.XWayland) argv.push_back("--no-x");
  if (options_.Shell) argv.push_back("--shell");
  pid_ = StartServer(argv, runtime_ + LauncherLog);
  if (pid_ <= 0) {
    pid_ = -1;
    error_ = NoLauncherText;
    return false;
  }
  bool up = WaitUntil([&] { return fs::exists(runtime_ + ReadyFile) || Ended(pid_); },
                      StartMilliseconds);
  // The wait also ends when the launcher dies, so the file itself has to be looked for again.
  if (!up || !fs::exists(runtime_ + ReadyFile)) {
    error_ = std::string(NotUpText) + Log();
    Stop();
    return false;
  }
  std::istringstream ready(FileText(runtime_ + ReadyFile));
  client_.clear();
  for (std::string line; std::getline(ready, line);)
    if (line.find('=') != std::string::npos) client_.push_back(line);
  previous_.clear();
  // Every variable is cleared, also one the ready file does not name: without an X server, DISPLAY
  // must not go on pointing at the session outside. Those that were unset before get no entry in
  // previous_, and Restore leaves them unset.
  for (const char *name : Variables) {
    if (const char *value = std::getenv(name)) previous_.push_back({name, value});
    ::unsetenv(name);
  }
  for (const std::string &line : client_) {
    size_t equals = line.find('=');
    ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
  }
  return true;
}

void TOwnGnomeSession::Restore() {
  for (const char *name : Variables) ::unsetenv(name);
  for (const auto &[name, value] : previous_) ::setenv(name.c_str(), value.c_str(), 1);
  previous_.clear();
}

void TOwnGnomeSession::Stop() {
  if (pid_ <= 0) return;
  for (int cast : casts_) StopServer(cast);
  casts_.clear();
  // After a start that failed before the variables were touched, client_ is empty. Restore would
  // then clear them with nothing in previous_ to put back.
  if (!client_.empty()) Restore();
  client_.clear();
  // The launcher ends its servers, and what they left, before it ends itself.
  ::kill(pid_, SIGTERM);
  // Waits without reaping; a launcher still running after this time gets SIGKILL instead.
  bool ended = WaitUntil([&] { return Ended(pid_); }, StopMilliseconds);
  StopServer(pid_, ended ? SIGTERM : SIGKILL);
  pid_ = -1;
}

std::string TOwnGnomeSession::Value(const std::string &name) const {
  // The `=` is part of the comparison, so a name does not match a longer one that begins with it.
  // For DISPLAY=:1 the value starts at 8.
  for (const std::string &line : client_)
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  return {};
}

bool TOwnGnomeSession::ScreenshotTo(const std::string &pngPath) {
  int status = 0;
  std::string out = RunCommand(RemoteCommand() + " screenshot " + Quote(pngPath) + " 2>&1", &status);
  if (status != 0) {
    error_ = std::string(NoScreenshotText) + out;
    return false;
  }
  return true;
}

std::string TOwnGnomeSession::CastMonitor() {
  std::string log = runtime_ + "/cast-" + std::to_string(casts_.size()) + ".log";
  int pid = StartServer({Python, std::string(LUMACAP_SOURCE_DIR) + Remote, "cast"}, log);
  if (pid <= 0) {
    error_ = NoCastHelperText;
    return {};
  }
  // Noted before the wait, so that Stop also ends a helper that never gave a node. The count also
  // numbers the next cast's log.
  casts_.push_back(pid);
  std::string node;
  // The helper prints the node's id once mutter has made it, or ends with what went wrong.
  WaitUntil(
      [&] {
        std::istringstream first(FileText(log));
        first >> node;
        return !node.empty() || Ended(pid);
      },
      StartMilliseconds);
  // The first word is a node id only if it is all digits; otherwise the log holds an error text,
  // or nothing after a timeout.
  if (node.empty() || node.find_first_not_of("0123456789") != std::string::npos) {
    error_ = std::string(NoCastText) + FileText(log);
    return {};
  }
  return node;
}

bool TOwnGnomeSession::WaitForPortal(int milliseconds, const std::string &former) {
  int status = 0;
  // The script takes seconds: 1500 ms goes out as 1.500000.
  std::string out = RunCommand(RemoteCommand() + " portal-ready " + std::to_string(milliseconds / 1000.0) +
                                   (former.empty() ? "" : " '" + former + "'") + " 2>&1",
                               &status);
  if (status != 0) error_ = std::string(NoBackendText) + out + Log();
  return status == 0;
}

std::string TOwnGnomeSession::PortalBackend() {
  std::string name = RunCommand(RemoteCommand() + " backend-owner 2>/dev/null");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

TScreenshot TOwnGnomeSession::Screenshot() {
  // The counter moves on also when a shot fails, so no name is used twice by this object.
  std::string path = runtime_ + "/shot-" + std::to_string(shots_++) + ".png";
  if (!ScreenshotTo(path)) {
    ADD_FAILURE() << error_;
    return {};
  }
  TScreenshot shot = ReadPicture(path);
  fs::remove(path);
  return shot;
}

std::string TOwnGnomeSession::Log() const {
  std::string text;
  for (const char *what : ServerLogs) {
    std::string log = FileText(runtime_ + "/" + what + ".log");
    if (!log.empty()) text += std::string("--- ") + what + "\n" + log;
  }
  return text;
}

} // namespace ziv::test
