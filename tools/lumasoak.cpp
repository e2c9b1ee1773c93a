// lumasoak: opens and stops the player many times on the same inputs and prints what that
// costs and leaves behind: cycles done, crashes, hangs, Stop times, resident memory and
// threads. Each input set runs in a child process, so a crash is counted instead of ending
// the run; the parent watches the child and calls a Stop that takes 5 s a hang.
//
// Input sets: "capture" (the capture test devices, "video=Test Pattern:audio=Test Tone"
// through the input format "capture"), "clips" (an H.264+AAC MP4 and a WAV made with the
// ffmpeg tool, taken in turn), "mp4", "wav", or the path of any media file.
//
// A cycle: Open, wait until the player reports psPlay (10 s at most), let it play for a
// short fixed time, Stop(true).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "binding/MyUtils.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"

namespace ziv {
namespace {

// The targets are spelled out in this text, so it has to change together with WorstStopTargetMs,
// GrowthTargetMB and WarmupCycles, and the defaults with TSettings.
const char *const Usage =
    "usage: lumasoak [switches]\n"
    "  --cycles N           Open/Stop cycles per input set (default 1000)\n"
    "  --input NAME         capture, clips, mp4, wav or a media file; repeatable\n"
    "                       (default: capture and clips)\n"
    "  --display            open with the player's own window (default: no display)\n"
    "  --audio-driver NAME  SDL audio driver (default: SDL's choice, the sound server)\n"
    "  --play-ms N          how long each cycle plays after psPlay (default 100)\n"
    "  --early-stop-every N every Nth cycle stops right after Open, while it opens (default 0: never)\n"
    "  --media-dir DIR      where the clips are made (default $XDG_CACHE_HOME/lumasoak)\n"
    "  --hang-dir DIR       where the thread stacks of a hung child are written (default .)\n"
    "Targets (exit code 1 when one is missed): no crash, no hang, no failed open, worst Stop\n"
    "under 200 ms, resident memory growth under 5 MB and no more threads at the end than\n"
    "after the warm-up of 10 cycles.\n";

// Memory and threads are compared with their state after this many cycles of a child, so that what
// the first opens load once does not count as growth.
constexpr int WarmupCycles = 10;
// Parent side limit, measured from the arrival of the "stop" line. It is far above
// WorstStopTargetMs: a Stop of 300 ms misses the target, one of 5 s gets the child killed.
constexpr double HangStopSeconds = 5.0;
// An Open that neither plays nor fails within this is stuck as well.
constexpr double HangCycleSeconds = 30.0;
// Has to stay below HangCycleSeconds, so that the child can report an open without psPlay as
// failed before the parent takes the cycle for a hang.
constexpr int PlayWaitMs = 10000;
constexpr double WorstStopTargetMs = 200.0;
constexpr double GrowthTargetMB = 5.0;
// Bounds the restarts of a set. An input that crashes in every cycle ends its set after five
// children instead of starting one per cycle.
constexpr int MaxCrashesPerSet = 5;
constexpr int RssSampleEvery = 100;

struct TSettings {
  int Cycles = 1000;
  std::vector<std::string> Inputs;
  bool Display = false;
  std::string AudioDriver;
  int PlayMs = 100;
  // 0 turns early stops off; 1 would stop every cycle while it opens.
  int EarlyStopEvery = 0;
  std::string MediaDir, HangDir = ".";
  // Set in a child: the input set it runs, the first cycle and the pipe to report on.
  std::string ChildInput;
  // ChildFd also tells the two roles apart: main runs as a child when it is 0 or more, and -1
  // means the parent.
  int ChildFrom = 0, ChildFd = -1;
};

// The command line, for the children: each is this program started afresh, since the
// component set records its main thread when the program starts, and a forked copy's only
// thread is not that one.
std::vector<std::string> Arguments;

// What one cycle of the child plays.
struct TTarget {
  // An empty Format means that no input format is named for this target; Report then leaves out
  // the "via" part.
  std::string Name, Format;
};

struct TInputSet {
  // Source is the input as given on the command line and is what a child gets to resolve again.
  // Name is for the output and the names of stack files, and is the bare file name for a media
  // file.
  std::string Source, Name;
  std::vector<TTarget> Targets;
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads one number from the process status file of Linux, in kB. Returns -1 when the file or the
// key is missing.
long StatusKB(const char *key) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (!std::strncmp(line, key, n) && line[n] == ':') {
      // The colon test above makes the key match as a whole word. strtol skips the blanks before
      // the number and stops at the unit after it.
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  std::fclose(f);
  return value;
}

// Counts the threads of this process: Linux keeps one directory per thread here, and the entries
// "." and ".." are skipped. Returns -1 when the directory cannot be opened.
int ThreadCount() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int count = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count;
}

// ---- the child: runs the cycles and reports each step as one line on the pipe ----

class TReporter {
public:
  explicit TReporter(int fd) : fd_(fd) {}
  // Sends one line to the parent. In the format attribute the implicit this counts as argument 1,
  // so the format string is 2 and its values start at 3.
  void Say(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text - 1, fmt, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had, which can exceed the buffer. The
    // cut to 510 characters leaves room for the newline that the parent splits lines at.
    n = std::min<int>(n, sizeof text - 2);
    text[n++] = '\n';
    // A pipe may take just part of the text, so writing goes on from where it stopped. An
    // interrupted write is repeated; any other failure drops the rest of the line.
    for (int done = 0; done < n;) {
      ssize_t w = write(fd_, text + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += int(w);
    }
  }

private:
  int fd_;
};

// Serves the main-thread hand-over while waiting, as the player's events need.
bool Serve(const std::function<bool()> &ready, int milliseconds) {
  // The condition is tested before the time, so a state already reached returns true even with 0
  // ms. A condition that is constantly false turns this into a plain wait that keeps messages
  // served.
  auto start = Clock::now();
  while (!ready()) {
    if (Since(start) * 1000 >= milliseconds) return false;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the cycles on a single player, so that whatever a cycle leaves behind adds up in this
// process. The first word of each reported line is what handle in WatchChild looks for; change
// both together. Returns 3 when the libraries do not load, 4 when the input format is refused and
// 0 at the end.
int RunChild(const TSettings &s, const TInputSet &set, int firstCycle, int fd) {
  TReporter out(fd);
  TFFLogger logger;
  logger.SetLogLevel(llError);
  // Errors go to stderr as they come; they explain a failed open.
  logger.SetOnLog([](const TFFBaseComponent *, int, TLogLevel, const std::string &line) {
    std::fprintf(stderr, "  log: %s\n", line.c_str());
  });
  RegisterOwnInputFormat(CaptureInputFormat());

  TZIVadaru player;
  player.SetName("lumasoak");
  if (!player.LoadLibraries(ExeDir() + "LibAV")) {
    std::fprintf(stderr, "lumasoak: %s\n", player.LastErrorMessage().c_str());
    return 3;
  }
  // These counters only grow, and a cycle compares them with the values it noted before its Open.
  // They are declared after the player and so are destroyed before it, which is why the handlers
  // are cleared at the end.
  std::atomic<int> plays{0}, fails{0};
  player.OnState = [&](TFFBaseComponent *, TPlayState state) {
    if (state == psPlay) ++plays;
  };
  player.OnOpenFailed = [&](TFFBaseComponent *) { ++fails; };
  player.DisableDisplay = !s.Display;
  player.SetAudioDriver(s.AudioDriver);

  // Taken with the libraries loaded and before any Open, so their cost is not part of what the
  // cycles leave behind.
  out.Say("base %d %ld", ThreadCount(), StatusKB("VmRSS"));
  for (int cycle = firstCycle; cycle < s.Cycles; ++cycle) {
    // Chosen by the absolute cycle number, so a restarted child keeps the turn: with "clips" even
    // cycles play the MP4 and odd ones the WAV.
    const TTarget &target = set.Targets[cycle % set.Targets.size()];
    try {
      player.SetInputFormat(target.Format);
    } catch (const std::exception &e) {
      out.Say("error %d %s", cycle, e.what());
      return 4;
    }
    out.Say("open %d", cycle);
    // Noted before Open, so that an event arriving while Open still runs counts for this cycle.
    int playsBefore = plays, failsBefore = fails;
    auto opened = Clock::now();
    // With --early-stop-every 5 this holds for cycles 4, 9, 14 and so on, the last of each group
    // of five.
    bool early = s.EarlyStopEvery > 0 && cycle % s.EarlyStopEvery == s.EarlyStopEvery - 1;
    if (!player.Open(target.Name, 0, false)) {
      out.Say("failed %d %s", cycle, player.LastErrorMessage().c_str());
    } else if (!early) {
      // Ends at the first psPlay or failed open. If neither came, played is false and the timeout
      // is reported; otherwise the player's own message is.
      bool played = Serve([&] { return plays > playsBefore || fails > failsBefore; }, PlayWaitMs);
      if (plays > playsBefore) {
        out.Say("play %d %.0f", cycle, Since(opened) * 1e6);
        Serve([] { return false; }, s.PlayMs);
      } else if (!played) {
        out.Say("failed %d no psPlay within %d ms", cycle, PlayWaitMs);
      } else {
        out.Say("failed %d %s", cycle, player.LastErrorMessage().c_str());
      }
    }
    // Sent before the call, since a Stop that hangs could not report anything afterwards. The
    // parent starts its 5 s at this line.
    out.Say("stop %d", cycle);
    auto stopping = Clock::now();
    player.Stop(true);
    out.Say("stopped %d %.0f%s", cycle, Since(stopping) * 1e6, early ? " early" : "");
    if (early) {
      // The open that the stop met ends in a playback or in OnOpenFailed; the next Open
      // waits for it in any case.
      Serve([&] { return !player.OpenPending; }, PlayWaitMs);
    }
    // Counted from the first cycle of this process: a child started at cycle 250 reports after
    // cycle 259. A child with fewer than 10 cycles to run sends no such line.
    if (cycle + 1 == firstCycle + WarmupCycles) out.Say("warm %d %ld", ThreadCount(), StatusKB("VmRSS"));
    if ((cycle + 1) % RssSampleEvery == 0) out.Say("rss %d %ld", cycle, StatusKB("VmRSS"));
  }
  // The last cycle may have been an early one whose open is still under way, so it is waited for
  // and stopped before threads are counted.
  Serve([&] { return !player.OpenPending; }, PlayWaitMs);
  player.Stop(true);
  // Threads that free themselves when they end (a failure thread) get a moment to go.
  int threads = ThreadCount();
  // Waits in steps of 20 ms, one second at most, while the number of threads falls. The first ten
  // steps go on even without a drop, to give slow threads their time.
  for (int i = 0; i < 50 && threads > 0; ++i) {
    Serve([] { return false; }, 20);
    int now = ThreadCount();
    if (now >= threads && i >= 10) break;
    threads = now;
  }
  out.Say("end %d %ld", ThreadCount(), StatusKB("VmRSS"));
  // The handlers refer to locals of this function, which are gone by the time the player is
  // destroyed.
  player.OnState = nullptr;
  player.OnOpenFailed = nullptr;
  return 0;
}

// ---- the parent: starts a child per input set, watches it and sums up ----

struct TFigures {
  // Sums over all children of one input set, since WatchChild gets the same object again after a
  // crash. A -1 below means that no child has reported that figure.
  int Done = 0, Crashes = 0, Hangs = 0, FailedOpens = 0;
  std::vector<double> StopMs, PlayMs, EarlyStopMs;
  int WorstStopCycle = -1;
  int BaseThreads = -1, WarmThreads = -1, EndThreads = -1;
  long BaseKB = -1, WarmKB = -1, EndKB = -1;
  std::vector<std::pair<int, long>> RssSamples;
  std::vector<std::string> Notes;
};

// Takes a copy, because sorting must not disturb the order of the caller's list. With an even
// count it gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Picks an existing value without interpolation: for 10 values and p = 0.99 the index is 9, the
  // largest. The min keeps p = 1 inside the list.
  return v[std::min(v.size() - 1, size_t(p * v.size()))];
}

double Worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Writes every thread's stack of a hung child to a file; gdb when the machine has it.
std::string DumpStacks(pid_t pid, const std::string &dir, const std::string &set, int cycle) {
  std::string file = dir + "/lumasoak-hang-" + set + "-" + std::to_string(cycle) + ".txt";
  // Fails when gdb is absent, cannot attach or takes over 60 s; the empty name returned then makes
  // the note leave out the file.
  std::string command = "command -v gdb >/dev/null && timeout 60 gdb -p " + std::to_string(pid) +
                        " -batch -ex 'thread apply all bt' >'" + file + "' 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return file;
}

// One child run from `first` on; returns the cycle to go on from, or Cycles when the set is
// finished (or must not go on).
int WatchChild(const TSettings &s, const TInputSet &set, int first, TFigures &f) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("lumasoak: pipe");
    return s.Cycles;
  }
  // Writes out buffered text before the process is doubled, so that it comes before the child's
  // messages and is not held in both copies.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("lumasoak: fork");
    return s.Cycles;
  }
  if (pid == 0) {
    close(fds[0]);
    std::vector<std::string> args = Arguments;
    // The child's own switches follow the user's, so it parses the same settings first. The order
    // of the three values is the one ParseSwitches reads. The write end of the pipe stays open
    // across exec and is found by its number.
    args.insert(args.end(), {"--child", set.Source, std::to_string(first), std::to_string(fds[1])});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Starts the running program itself, whatever the working directory or the name it was called
    // by.
    execv("/proc/self/exe", argv.data());
    std::perror("lumasoak: exec");
    // Leaves without the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // As long as the parent held the write end too, read would not report the end of the pipe when
  // the child dies.
  close(fds[1]);

  std::string pending;
  // Before the first "open" line this is first - 1, so a crash during start-up makes the set go on
  // at first again.
  int current = first - 1;  // last cycle that began
  bool inStop = false, ended = false, hung = false;
  auto cycleStart = Clock::now(), stopStart = Clock::now();
  bool open = true;
  // Takes one line without its newline and updates both the figures and the state the hang checks
  // use. Lines whose numbers do not parse change nothing.
  auto handle = [&](const std::string &line) {
    char word[16] = {};
    int a = 0;
    double b = 0;
    long c = 0;
    int n = std::sscanf(line.c_str(), "%15s %d", word, &a);
    if (n < 1) return;
    std::string w = word;
    if (w == "open") {
      current = a;
      cycleStart = Clock::now();
    } else if (w == "play" && std::sscanf(line.c_str(), "%*s %d %lf", &a, &b) == 2) {
      // The child sends microseconds, the figures are in milliseconds: 85000 becomes 85.
      f.PlayMs.push_back(b / 1000);
    } else if (w == "failed") {
      ++f.FailedOpens;
      // Cuts off "failed " and keeps the cycle number and the reason. Notes are limited so that a
      // permanently failing input does not flood the report; the count goes on.
      if (f.Notes.size() < 10) f.Notes.push_back("cycle " + line.substr(7));
    } else if (w == "error") {
      f.Notes.push_back(line.substr(6));
    } else if (w == "stop") {
      inStop = true;
      stopStart = Clock::now();
    } else if (w == "stopped" && std::sscanf(line.c_str(), "%*s %d %lf", &a, &b) == 2) {
      inStop = false;
      if (line.find(" early") != std::string::npos) f.EarlyStopMs.push_back(b / 1000);
      // Early stops are in this list as well as in their own, so they count towards the worst
      // Stop.
      f.StopMs.push_back(b / 1000);
      // The new value is already in the list, so this holds exactly when it is the largest so far.
      // Among equal ones the latest cycle is kept.
      if (b / 1000 >= Worst(f.StopMs)) f.WorstStopCycle = a;
      ++f.Done;
    } else if ((w == "base" || w == "warm" || w == "end") &&
               std::sscanf(line.c_str(), "%*s %d %ld", &a, &c) == 2) {
      // A restarted child has its own base; the first one counts.
      if (w == "base" && f.BaseThreads < 0) f.BaseThreads = a, f.BaseKB = c;
      // Unlike the base, warm and end figures of a later child replace earlier ones.
      if (w == "warm") f.WarmThreads = a, f.WarmKB = c;
      // ended switches off the cycle limit while the child shuts down.
      if (w == "end") f.EndThreads = a, f.EndKB = c, ended = true;
    } else if (w == "rss" && std::sscanf(line.c_str(), "%*s %d %ld", &a, &c) == 2) {
      // The child counts cycles from 0, so the sample sent for cycle 99 is listed under 100
      // cycles.
      f.RssSamples.emplace_back(a + 1, c);
    }
  };

  while (open) {
    pollfd p{fds[0], POLLIN, 0};
    // Returns after 100 ms even when the child is silent, since the hang checks below have to run
    // just then.
    int r = poll(&p, 1, 100);
    if (r > 0) {
      char buffer[4096];
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open = false;
      } else {
        pending.append(buffer, size_t(n));
        // A read can end in the middle of a line; the remainder stays in pending until the rest
        // arrives.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          handle(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
    }
    bool stopHang = inStop && Since(stopStart) >= HangStopSeconds;
    // Runs from the "open" line, play time included, and also covers what follows a finished Stop
    // until the next "open".
    bool cycleHang = !inStop && current >= first && !ended && Since(cycleStart) >= HangCycleSeconds;
    if (open && (stopHang || cycleHang)) {
      ++f.Hangs;
      hung = true;
      std::string where = stopHang ? "Stop(true) did not return within 5 s"
                                   : "the cycle did not reach Stop within 30 s";
      // Has to come before the kill, as gdb needs the process alive.
      std::string stacks = DumpStacks(pid, s.HangDir, set.Name, current);
      f.Notes.push_back("hang at cycle " + std::to_string(current) + ": " + where +
                        (stacks.empty() ? "" : "; thread stacks in " + stacks));
      kill(pid, SIGKILL);
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  // Collects the child in every case, so that no zombie stays behind; a wait broken by a signal is
  // repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Must come before the signal test, or the SIGKILL sent above would count as a crash too. A hang
  // ends the set, and the cycles left show up as not done.
  if (hung) return s.Cycles;
  if (WIFSIGNALED(status)) {
    ++f.Crashes;
    f.Notes.push_back("crash at cycle " + std::to_string(current) + ": signal " +
                      std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")" +
                      (inStop ? " during Stop" : ""));
    // Go on after the cycle that crashed, in a new process, unless it keeps crashing.
    return f.Crashes >= MaxCrashesPerSet ? s.Cycles : current + 1;
  }
  // Covers a child that gave up by itself, such as 3 for libraries that did not load or 127 for a
  // failed exec. It is not restarted.
  if (WEXITSTATUS(status) != 0)
    f.Notes.push_back("the child ended with exit code " + std::to_string(WEXITSTATUS(status)));
  return s.Cycles;
}

// Prints the figures of one set and returns true when no target was missed.
bool Report(const TSettings &s, const TInputSet &set, const TFigures &f) {
  std::vector<std::string> missed;
  if (f.Crashes) missed.push_back("crashes");
  if (f.Hangs) missed.push_back("hangs");
  if (f.FailedOpens) missed.push_back("failed opens");
  if (f.Done < s.Cycles) missed.push_back("cycles not done");
  double worst = Worst(f.StopMs);
  if (worst >= WorstStopTargetMs) missed.push_back("worst Stop >= 200 ms");
  // Figures are in kB: 58368 after the warm-up and 61440 at the end give 3.0 MB. When either is
  // missing the growth is 0, but the set still misses its target through the next line.
  double growth = (f.WarmKB >= 0 && f.EndKB >= 0) ? (f.EndKB - f.WarmKB) / 1024.0 : 0;
  if (f.WarmKB < 0 || f.EndKB < 0) missed.push_back("memory not measured");
  else if (growth >= GrowthTargetMB) missed.push_back("memory growth >= 5 MB");
  if (f.WarmThreads >= 0 && f.EndThreads > f.WarmThreads) missed.push_back("threads left");

  std::printf("input set %s:", set.Name.c_str());
  for (const TTarget &t : set.Targets)
    std::printf(" \"%s\"%s%s", t.Name.c_str(), t.Format.empty() ? "" : " via ", t.Format.c_str());
  std::printf("\n");
  std::printf("  cycles done        %d / %d\n", f.Done, s.Cycles);
  std::printf("  crashes            %d\n", f.Crashes);
  std::printf("  hangs              %d\n", f.Hangs);
  std::printf("  failed opens       %d\n", f.FailedOpens);
  std::printf("  Stop(true)         median %.1f ms, 99th percentile %.1f ms, worst %.1f ms (cycle %d)\n",
              Median(f.StopMs), Percentile(f.StopMs, 0.99), worst, f.WorstStopCycle);
  if (!f.EarlyStopMs.empty())
    std::printf("  of which while opening: %zu, median %.1f ms, worst %.1f ms\n", f.EarlyStopMs.size(),
                Median(f.EarlyStopMs), Worst(f.EarlyStopMs));
  if (!f.PlayMs.empty())
    std::printf("  Open to psPlay     median %.1f ms, worst %.1f ms\n", Median(f.PlayMs), Worst(f.PlayMs));
  std::printf("  VmRSS              before first cycle %.1f MB, after warm-up %.1f MB, at end %.1f MB, "
              "growth %+.2f MB\n",
              f.BaseKB / 1024.0, f.WarmKB / 1024.0, f.EndKB / 1024.0, growth);
  if (!f.RssSamples.empty()) {
    std::printf("  VmRSS by cycle    ");
    for (auto &[cycle, kb] : f.RssSamples) std::printf(" %d:%.1f", cycle, kb / 1024.0);
    std::printf(" (MB)\n");
  }
  std::printf("  threads            before first cycle %d, after warm-up %d, at end %d (left: %+d vs "
              "before first cycle, %+d vs warm-up)\n",
              f.BaseThreads, f.WarmThreads, f.EndThreads, f.EndThreads - f.BaseThreads,
              f.EndThreads - f.WarmThreads);
  for (const std::string &note : f.Notes) std::printf("  note: %s\n", note.c_str());
  if (missed.empty()) {
    std::printf("  result             all targets met\n");
  } else {
    std::printf("  result             MISSED:");
    for (size_t i = 0; i < missed.size(); ++i) std::printf("%s %s", i ? "," : "", missed[i].c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  return missed.empty();
}

// ---- inputs ----

bool MakeClip(const std::string &path, const std::string &args) {
  struct stat st {};
  // A clip from an earlier run is used again, so changed ffmpeg arguments take effect only after
  // the old file is deleted. An empty file is made anew.
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
  // ffmpeg picks the container by the extension, so it is repeated at the end: soak-pcm.wav is
  // written as soak-pcm.wav.part.wav. The rename after success keeps a broken-off clip from
  // passing for a finished one. The path must contain a dot.
  std::string tmp = path + ".part" + std::string(std::strrchr(path.c_str(), '.'));
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + tmp + "' && mv '" +
                        tmp + "' '" + path + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "lumasoak: could not make %s with ffmpeg\n", path.c_str());
    return false;
  }
  return true;
}

// Turns an input name into its targets, making clips as needed. Parent and child both call it; the
// child normally finds the clips already made by the parent.
bool ResolveInput(const TSettings &s, const std::string &name, TInputSet &set) {
  std::string mp4 = s.MediaDir + "/soak-h264-aac.mp4", wav = s.MediaDir + "/soak-pcm.wav";
  // Ten seconds: longer than any cycle plays, so no cycle meets the end.
  auto wantMp4 = [&] {
    return MakeClip(mp4, "-f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                         "-t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest");
  };
  auto wantWav = [&] {
    return MakeClip(wav, "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -ac 2 -c:a pcm_s16le");
  };
  set.Name = set.Source = name;
  if (name == "capture") {
    set.Targets = {{std::string("video=") + TestPatternName + ":audio=" + TestToneName, "capture"}};
  } else if (name == "clips") {
    if (!wantMp4() || !wantWav()) return false;
    set.Targets = {{mp4, ""}, {wav, ""}};
  } else if (name == "mp4") {
    if (!wantMp4()) return false;
    set.Targets = {{mp4, ""}};
  } else if (name == "wav") {
    if (!wantWav()) return false;
    set.Targets = {{wav, ""}};
  } else {
    if (access(name.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "lumasoak: no such input set or readable file: %s\n", name.c_str());
      return false;
    }
    set.Targets = {{name, ""}};
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // The name must have no slash, as DumpStacks builds a file name from it.
    std::string base = name.substr(name.find_last_of('/') + 1);
    set.Name = base;
  }
  return true;
}

bool ParseSwitches(int argc, char **argv, TSettings &s) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as a switch.
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumasoak: %s needs a value\n", a.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    auto count = [&](int &into, int least) {
      const char *v = value();
      if (!v) return false;
      char *end = nullptr;
      long n = std::strtol(v, &end, 10);
      // Refuses an empty value, trailing characters as in "10x" and numbers out of range. The
      // upper limit keeps the conversion to int below from overflowing.
      if (end == v || *end || n < least || n > 100000000) {
        std::fprintf(stderr, "lumasoak: %s needs a whole number >= %d, not \"%s\"\n", a.c_str(), least, v);
        return false;
      }
      into = int(n);
      return true;
    };
    const char *v = nullptr;
    if (a == "--cycles") {
      if (!count(s.Cycles, 1)) return false;
    } else if (a == "--input") {
      if (!(v = value())) return false;
      s.Inputs.push_back(v);
    } else if (a == "--display") {
      s.Display = true;
    } else if (a == "--audio-driver") {
      if (!(v = value())) return false;
      s.AudioDriver = v;
    } else if (a == "--play-ms") {
      if (!count(s.PlayMs, 0)) return false;
    } else if (a == "--early-stop-every") {
      if (!count(s.EarlyStopEvery, 0)) return false;
    } else if (a == "--media-dir") {
      if (!(v = value())) return false;
      s.MediaDir = v;
    } else if (a == "--hang-dir") {
      if (!(v = value())) return false;
      s.HangDir = v;
    } else if (a == "--child" && i + 3 < argc) {
      // Read in the order in which WatchChild appends them: input, first cycle, pipe.
      s.ChildInput = argv[++i];
      s.ChildFrom = std::atoi(argv[++i]);
      s.ChildFd = std::atoi(argv[++i]);
    } else if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      std::exit(0);
    } else {
      std::fprintf(stderr, "lumasoak: unknown switch %s\n", a.c_str());
      return false;
    }
  }
  if (s.Inputs.empty()) s.Inputs = {"capture", "clips"};
  if (s.MediaDir.empty()) {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    s.MediaDir = cache && *cache ? std::string(cache) + "/lumasoak"
                 : home && *home ? std::string(home) + "/.cache/lumasoak"
                                 : std::string("/tmp/lumasoak");
  }
  return true;
}

} // namespace
} // namespace ziv

int main(int argc, char **argv) {
  using namespace std::string_literals;
  ziv::TSettings settings;
  if (!ziv::ParseSwitches(argc, argv, settings)) {
    std::fputs(ziv::Usage, stderr);
    return 2;
  }
  // The child leaves here, before anything that creates the media folder or starts further
  // children.
  if (settings.ChildFd >= 0) {
    ziv::TInputSet set;
    if (!ziv::ResolveInput(settings, settings.ChildInput, set)) return 2;
    int rc = ziv::RunChild(settings, set, settings.ChildFrom, settings.ChildFd);
    ziv::ShutdownLogging();
    return rc;
  }
  // Must be filled before WatchChild runs, which builds each child's command line from it.
  ziv::Arguments.assign(argv, argv + argc);
  // The test devices must be offered in the children.
  setenv("LUMACAP_TEST_SOURCES", "1", 1);
  // Comes before the inputs are resolved, because MakeClip writes into this folder.
  if (std::system(("mkdir -p '"s + settings.MediaDir + "'").c_str()) != 0) {
    std::fprintf(stderr, "lumasoak: cannot make %s\n", settings.MediaDir.c_str());
    return 2;
  }
  std::vector<ziv::TInputSet> sets;
  // All inputs are resolved before the first set runs, so a mistyped name ends the program at once
  // and not after a long run.
  for (const std::string &name : settings.Inputs) {
    ziv::TInputSet set;
    if (!ziv::ResolveInput(settings, name, set)) return 2;
    sets.push_back(set);
  }
  std::string early = settings.EarlyStopEvery
                          ? ", every " + std::to_string(settings.EarlyStopEvery) + "th cycle stopped while it opens"
                          : "";
  std::printf("lumasoak: %d cycles per input set, %s, audio driver %s, %d ms of play per cycle%s\n",
              settings.Cycles, settings.Display ? "with display" : "no display",
              settings.AudioDriver.empty() ? "of SDL's choice" : settings.AudioDriver.c_str(), settings.PlayMs,
              early.c_str());
  std::fflush(stdout);
  bool all = true;
  for (const ziv::TInputSet &set : sets) {
    ziv::TFigures figures;
    auto started = ziv::Clock::now();
    // WatchChild returns where to go on: the cycle after a crash, or Cycles when the set is over,
    // which ends the loop.
    for (int from = 0; from < settings.Cycles;) from = ziv::WatchChild(settings, set, from, figures);
    std::printf("(%s: %.0f s)\n", set.Name.c_str(), ziv::Since(started));
    // Report stands on the left so that it runs, and prints, even after an earlier set has missed
    // a target.
    all = ziv::Report(settings, set, figures) && all;
  }
  std::printf("lumasoak: %s\n", all ? "all targets met" : "targets MISSED");
  return all ? 0 : 1;
}
