/*
 * Runs sway without a screen in a private folder below /tmp and gives tests its addresses,
 * pictures and messages. Start writes a configuration, launches sway and reads the display names
 * that its start-up hook leaves in a file; the other methods build on those names. Two views of
 * the session exist side by side: Variables and ShellPrefix serve the test's own children through
 * clientRuntime_, while AsSessionUser runs commands as sway's user in runtime_, which is how grim,
 * swaymsg and the X probes are called. The folders outlast Stop and go with the object.
 */
#include "tests/support/OwnWaylandSession.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace fs = std::filesystem;

namespace {

constexpr const char *SessionUser = "nobody";
constexpr const char *SessionPath = "PATH=/usr/local/bin:/usr/bin:/bin";
// The compositor's start-up hook writes "<WAYLAND_DISPLAY> <DISPLAY>" here once its sockets
// are listening: the file's appearance is what Start waits on.
constexpr const char *ReadyFile = "session-ready";
constexpr int StartMilliseconds = 20000;

bool RunsAsRoot() { return ::geteuid() == 0; }

// mkdtemp replaces the six X in place, so the pattern itself becomes the folder's path; an empty
// string reports failure. The folder is made with mode 0700, which is why Start has to hand it to
// the session's user under root.
std::string MakePrivateFolder(const std::string &name) {
  std::string pattern = "/tmp/lumacap-wayland-" + name + ".XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Sway refuses root; from root its programs run as nobody. setpriv's change of user would
// clear the death signal that StartServer asked for: it is asked for again afterwards.
std::string UserSwitch() {
  return RunsAsRoot() ? "setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig TERM "
                      : "";
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that cannot be opened gives an empty string, so callers need no check of their own.
std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The runtime path goes into the hook's single-quoted shell command as it is, so it must hold no
// quotes or blanks; the name given to the constructor is part of that path.
std::string Config(const TOwnWaylandSession::TOptions &options, const std::string &runtime) {
  std::ostringstream config;
  config << "output * resolution " << options.Width << "x" << options.Height
         << " position 0 0 bg #000000 solid_color\n"
         << "xwayland " << (options.XWayland ? "force" : "disable") << "\n"
         << "default_border none\n"
         << "default_floating_border none\n"
         << "focus_on_window_activation focus\n"
         // Written in one move so that a reader never sees half of it.
         << "exec sh -c 'echo \"$WAYLAND_DISPLAY $DISPLAY\" > " << runtime << "/" << ReadyFile
         << ".part && mv " << runtime << "/" << ReadyFile << ".part " << runtime << "/"
         << ReadyFile << "'\n";
  return config.str();
}

} // namespace

TOwnWaylandSession::TOwnWaylandSession(const std::string &name, TOptions options)
    : name_(name), options_(options) {}

TOwnWaylandSession::~TOwnWaylandSession() {
  Stop();
  if (!runtime_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
    // Without root both names mean the same folder, which is already gone here.
    if (clientRuntime_ != runtime_) fs::remove_all(clientRuntime_, ignored);
    fs::remove(runtime_ + ".log", ignored);
  }
}

bool TOwnWaylandSession::Start() {
  if (pid_ > 0) return true;
  error_.clear();
  int status = 0;
  RunCommand("command -v sway >/dev/null 2>&1", &status);
  if (status != 0) {
    error_ = "sway is not installed (scripts/install-deps installs it)";
    return false;
  }
  // Below /tmp, which nobody can reach, whatever the folders of the build allow.
  if (runtime_.empty()) {
    runtime_ = MakePrivateFolder(name_);
    clientRuntime_ = RunsAsRoot() ? MakePrivateFolder(name_ + "-client") : runtime_;
    if (runtime_.empty() || clientRuntime_.empty()) {
      error_ = "cannot make a runtime folder below /tmp";
      return false;
    }
    if (RunsAsRoot()) {
      const passwd *user = ::getpwnam(SessionUser);
      if (!user || ::chown(runtime_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        error_ = std::string("cannot give the runtime folder to ") + SessionUser;
        return false;
      }
    }
  }
  // A file left by an earlier Start would end the wait below at once, with the display names of a
  // compositor that is gone.
  fs::remove(runtime_ + "/" + ReadyFile);
  {
    std::ofstream config(runtime_ + "/sway.config");
    config << Config(options_, runtime_);
  }
  ::chmod((runtime_ + "/sway.config").c_str(), 0644);

  std::vector<std::string> argv;
  // StartServer takes separate words and no shell, so the prefix is split at its blanks. Without
  // root it is empty and adds nothing.
  std::istringstream user(UserSwitch());
  for (std::string word; user >> word;) argv.push_back(word);
  // env -i drops the test's whole environment, so a desktop session around the test cannot leak
  // in; what sway needs is listed here in full.
  for (const std::string &word :
       {std::string("env"), std::string("-i"), std::string(SessionPath), "HOME=" + runtime_,
        "XDG_RUNTIME_DIR=" + runtime_, std::string("WLR_BACKENDS=headless"),
        std::string("WLR_LIBINPUT_NO_DEVICES=1"), std::string("WLR_RENDERER=pixman"),
        std::string("WLR_HEADLESS_OUTPUTS=1"), std::string("sway"), std::string("-c"),
        runtime_ + "/sway.config"})
    argv.push_back(word);
  // The log is opened by the test's user beside the folder; sway only inherits the descriptor.
  pid_ = StartServer(argv, runtime_ + ".log");
  if (pid_ <= 0) {
    error_ = "cannot start sway";
    pid_ = -1;
    return false;
  }
  std::string ready = runtime_ + "/" + ReadyFile;
  bool up = WaitUntil(
      [&] {
        if (fs::exists(ready)) return true;
        // A compositor that ended will write nothing.
        return ::kill(pid_, 0) != 0;
      },
      StartMilliseconds);
  // The hook's line, such as "wayland-1 :3", splits at the blank. The wait also ends when the
  // process has gone, so its result alone does not prove that sway is up and the names are checked
  // too.
  std::istringstream displays(FileText(ready));
  displays >> waylandDisplay_ >> xDisplay_;
  if (!up || waylandDisplay_.empty() || (options_.XWayland && xDisplay_.empty())) {
    error_ = "sway did not come up: " + Log();
    Stop();
    return false;
  }
  if (clientRuntime_ != runtime_) {
    std::error_code failed;
    // create_symlink refuses an existing name, and an earlier Start may have left a link there.
    // The error code is set anew by the second call, so a failed removal counts only through its
    // effect on the link.
    fs::remove(clientRuntime_ + "/" + waylandDisplay_, failed);
    fs::create_symlink(runtime_ + "/" + waylandDisplay_, clientRuntime_ + "/" + waylandDisplay_,
                       failed);
    if (failed) {
      error_ = "cannot link the compositor's socket: " + failed.message();
      Stop();
      return false;
    }
  }
  if (options_.XWayland) {
    // XWayland lets in its own user only; the test's (root) is added once it answers.
    std::string probe = AsSessionUser("xdpyinfo >/dev/null 2>&1", true);
    bool answers = WaitUntil(
        [&] {
          int rc = 0;
          RunCommand(probe, &rc);
          return rc == 0;
        },
        StartMilliseconds);
    if (answers && RunsAsRoot())
      RunCommand(AsSessionUser("xhost +si:localuser:root >/dev/null 2>&1", true), &status);
    // status holds the result of xhost only when it ran, that is under root and after an answer;
    // in the other cases the conditions around it decide.
    if (!answers || (RunsAsRoot() && status != 0)) {
      error_ = "XWayland " + xDisplay_ + " did not answer" +
               (answers ? std::string(" to xhost (x11-xserver-utils)") : std::string()) + ": " +
               Log();
      Stop();
      return false;
    }
  }
  return true;
}

void TOwnWaylandSession::Stop() {
  // XWayland ends with the compositor it is a client of.
  StopServer(pid_);
  // Marks the session as down so that Start may run again. runtime_ stays, and with it Log() still
  // reads the output of the ended compositor.
  pid_ = -1;
}

TWaylandVariables TOwnWaylandSession::Variables(bool withX) const {
  TWaylandVariables variables;
  variables.Set = {{"WAYLAND_DISPLAY", waylandDisplay_}, {"XDG_RUNTIME_DIR", clientRuntime_}};
  // Asking for X in a session that has none unsets DISPLAY too, so a child cannot end up on the
  // display of the user's own desktop.
  if (withX && !xDisplay_.empty())
    variables.Set.push_back({"DISPLAY", xDisplay_});
  else
    variables.Unset.push_back("DISPLAY");
  return variables;
}

std::string TOwnWaylandSession::ShellPrefix(bool withX) const {
  std::string prefix = "env ";
  TWaylandVariables variables = Variables(withX);
  // env reads its options before the assignments, so every -u has to come first: env -u DISPLAY
  // WAYLAND_DISPLAY='wayland-1' and so on.
  for (const std::string &name : variables.Unset) prefix += "-u " + name + " ";
  for (const auto &[name, value] : variables.Set) prefix += name + "=" + Quote(value) + " ";
  return prefix;
}

// The command is quoted into a single argument of sh -c. Its variables and globs are therefore
// expanded by the inner shell, as the session's user and with the session's environment, not by
// the shell that RunCommand uses.
std::string TOwnWaylandSession::AsSessionUser(const std::string &command, bool withX) const {
  std::string prefix = UserSwitch() + "env -i " + SessionPath + " WAYLAND_DISPLAY=" +
                       Quote(waylandDisplay_) + " XDG_RUNTIME_DIR=" + Quote(runtime_) + " ";
  if (withX && !xDisplay_.empty()) prefix += "DISPLAY=" + xDisplay_ + " ";
  return prefix + "sh -c " + Quote(command);
}

bool TOwnWaylandSession::ScreenshotTo(const std::string &pngPath) {
  // grim writes as the session's user, into its folder; the file is then moved to where the
  // test wants it.
  std::string own = runtime_ + "/shot-" + std::to_string(shots_++) + ".png";
  int status = 0;
  std::string out = RunCommand(AsSessionUser("grim " + Quote(own) + " 2>&1"), &status);
  std::error_code failed;
  if (status == 0) fs::rename(own, pngPath, failed);
  // rename cannot cross file systems, and /tmp is often one of its own; then the picture is
  // copied. copy_file resets failed, so the check below sees the outcome of the copy.
  if (status == 0 && failed) {
    fs::copy_file(own, pngPath, fs::copy_options::overwrite_existing, failed);
    fs::remove(own);
  }
  if (status != 0 || failed) {
    error_ = "grim failed: " + out + failed.message();
    return false;
  }
  return true;
}

TScreenshot TOwnWaylandSession::Screenshot() {
  // Lies beside the runtime folder, not in it, so it cannot clash with the numbered shots inside.
  std::string path = runtime_ + ".shot.png";
  if (!ScreenshotTo(path)) {
    ADD_FAILURE() << error_;
    return {};
  }
  TScreenshot shot = ReadPicture(path);
  fs::remove(path);
  return shot;
}

// The environment of AsSessionUser has no SWAYSOCK, so the socket is looked up by its name pattern
// in the runtime folder. The arguments reach the shell unquoted: a caller has to quote words with
// blanks or special characters.
std::string TOwnWaylandSession::Message(const std::string &arguments, int *status) const {
  return RunCommand(AsSessionUser("SWAYSOCK=$(ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock) swaymsg " +
                                  arguments + " 2>&1"),
                    status);
}

std::string TOwnWaylandSession::Log() const {
  return runtime_.empty() ? std::string() : FileText(runtime_ + ".log");
}

// RGB holds three bytes a pixel without padding. The weights add up to 1, so the result stays
// within 0 to 255: a picture of pure red (255, 0, 0) gives about 76.2. An empty picture gives 0
// instead of a division by zero.
double MeanLuma(const TScreenshot &shot) {
  if (shot.RGB.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i + 2 < shot.RGB.size(); i += 3)
    sum += 0.299 * shot.RGB[i] + 0.587 * shot.RGB[i + 1] + 0.114 * shot.RGB[i + 2];
  return sum / double(shot.RGB.size() / 3);
}

int DifferentPixels(const TScreenshot &a, const TScreenshot &b, int tolerance) {
  if (a.Width != b.Width || a.Height != b.Height || a.RGB.size() != b.RGB.size()) return -1;
  int count = 0;
  for (size_t i = 0; i + 2 < a.RGB.size(); i += 3)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(a.RGB[i + c]) - int(b.RGB[i + c])) > tolerance) {
        // One channel is enough, and the break keeps a pixel from counting twice. The limit itself
        // still passes: with a tolerance of 24 a difference of 24 is equal, 25 is not.
        ++count;
        break;
      }
  return count;
}

} // namespace ziv::test
