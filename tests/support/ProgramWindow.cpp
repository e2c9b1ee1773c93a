/*
 * Runs a program as a child process and drives it from outside, through its X window and its
 * output file. The constructor forks and executes; after that each question polls afresh, the
 * process with waitpid, the output by rereading the file, the window by an xdotool search. Running
 * is the step that reaps the child, so waiting for the end and the exit status both build on it.
 * Keys and clicks first need the window's id, which is looked up once and then kept.
 */
#include "tests/support/ProgramWindow.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void Xdo(const std::string &arguments) {
  int status = 0;
  std::string out = RunCommand("xdotool " + arguments + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xdotool " << arguments << ": " << out;
}

} // namespace

// Counts without overlap: "aa" is found twice in "aaaa". The text must not be empty, as the search
// moves on by its length.
size_t CountOf(const std::string &output, const std::string &text) {
  size_t count = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size()))
    ++count;
  return count;
}

TProgramRun::TProgramRun(const std::vector<std::string> &argv, const std::string &outputPath)
    : output_(outputPath) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // Made before fork: the child of a threaded program may only make async-signal-safe calls.
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Taken before the fork, so that the child can tell whether its parent died before the death
  // signal was set. That signal follows the thread that forks, which must therefore outlive the
  // program.
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // Copies numbered 10 or higher cannot be overwritten by the dup2 calls below, even if open
    // returned 0, 1 or 2.
    int in = ::fcntl(input, F_DUPFD, 10), log = ::fcntl(out, F_DUPFD, 10);
    if (in < 0 || log < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close_range(3, ~0u, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(input);
  ::close(out);
}

TProgramRun::~TProgramRun() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

// Once the child is reaped its pid may be reused, so ended_ stops any further wait or kill on it.
bool TProgramRun::Running() {
  if (pid_ <= 0 || ended_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

bool TProgramRun::WaitForEnd(int milliseconds) {
  return WaitUntil([&] { return !Running(); }, milliseconds);
}

// Means something only after Running has seen the end; a program killed by a signal gives -1.
int TProgramRun::ExitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

std::string TProgramRun::Output() const { return FileText(output_); }

// Counts from the start of the output, so earlier occurrences count too.
bool TProgramRun::WaitForOutput(const std::string &text, int count, int milliseconds) {
  return WaitUntil([&] { return CountOf(Output(), text) >= size_t(count); }, milliseconds);
}

TWindowHandle TProgramRun::Window(int milliseconds) {
  if (window_) return window_;
  // SDL names its window's process (_NET_WM_PID); asked again and again rather than with
  // --sync, which a window of another client going away meanwhile ends with no result.
  WaitUntil(
      [&] {
        std::string found = RunCommand("timeout 10 xdotool search --all --onlyvisible --pid " +
                                       std::to_string(pid_) + " --name . 2>/dev/null");
        // Takes the first id of several lines; empty output gives 0, which means try again.
        window_ = TWindowHandle(std::strtoull(found.c_str(), nullptr, 10));
        if (!window_) ::usleep(50000);
        return window_ != 0;
      },
      milliseconds);
  return window_;
}

void TProgramRun::Key(const std::string &keys) {
  // A window manager hands the keyboard on only to the window it was asked to activate; the
  // X server alone, to the window given the focus.
  bool managed = RunCommand("xprop -root _NET_ACTIVE_WINDOW 2>&1").find("window id") != std::string::npos;
  // With --sync the keys wait until the window has the focus.
  Xdo(std::string(managed ? "windowactivate" : "windowfocus") + " --sync " +
      std::to_string(Window()) + " key --delay 40 " + keys);
}

void TProgramRun::Click(int x, int y, int button, int count) {
  Xdo("mousemove --window " + std::to_string(Window()) + " " + std::to_string(x) + " " +
      std::to_string(y) + " click --repeat " + std::to_string(count) + " --delay 60 " +
      std::to_string(button));
}

TOwnWindowManager::TOwnWindowManager() {
  // No session bus: mutter manages the windows without one.
  pid_ = StartServer({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "mutter", "--x11", "--replace"},
                     TempDir("window-manager") + "/mutter.log");
  up_ = pid_ > 0 && WaitUntil(
                        [] {
                          std::string said = RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
                          return said.find("window id") != std::string::npos;
                        },
                        20000);
}

TOwnWindowManager::~TOwnWindowManager() { StopServer(pid_); }

} // namespace ziv::test
