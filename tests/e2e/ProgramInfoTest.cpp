// --help and --version of the programs, in the form users, packagers and man-page tools expect:
// the text on standard output, nothing on standard error, exit status 0, and no display needed.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramInfo.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

std::string FileText(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TProgram {
  std::string Name, Path;
};

std::vector<TProgram> Programs() {
  std::vector<TProgram> programs = {{"zivplay", ZIVPLAY_PROGRAM}};
#ifdef LUMACAP_PROGRAM
  programs.push_back({"lumacap", LUMACAP_PROGRAM});
#endif
  return programs;
}

TEST(ProgramInfo, HelpAndVersionOfEveryProgram) {
  std::string dir = test::TempDir("program-info");
  for (const TProgram &p : Programs()) {
    const struct {
      const char *Switch;
      const char *StandardOutput; // where the program writes
      int Status;
      std::vector<std::string> Starts, Says, Complains;
      bool Display = false; // the viewer reads its other switches once Qt is up
    } cases[] = {
        {"--help", "", 0, {"Usage: " + p.Name + " [OPTION]..."},
         {"\n  -h, --help ", "\n      --version ",
          "\nHome page and bug reports: <" LUMACAP_HOME_PAGE ">\n"}, {}},
        {"-h", "", 0, {"Usage: " + p.Name + " [OPTION]..."}, {}, {}},
        {"--version", "", 0, {p.Name + " (Lumacap) " LUMACAP_VERSION "\n"},
         {"\n" LUMACAP_COPYRIGHT ".\n", "\nLicense: "}, {}},
        // Not only as the first switch.
        {"--test-sources --version", "", 0, {p.Name + " (Lumacap) " LUMACAP_VERSION "\n"}, {}, {}},
        // A text that could not be written is no success.
        {"--version", "/dev/full", 1, {}, {}, {p.Name + ": write error"}},
        {"--no-such-switch", "", 2, {}, {},
         {"--no-such-switch", "Try '" + p.Name + " --help' for more information.\n"}, true},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(p.Name + " " + c.Switch);
      std::string out = dir + "/out", err = dir + "/err";
      std::string to = *c.StandardOutput ? c.StandardOutput : out;
      int status = -1;
      // No display and no sound server: the texts must not need them.
      if (c.Display) test::EnsureDisplay();
      std::string environment =
          c.Display ? "env " : "env -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER ";
      test::RunCommand(environment + "'" + p.Path + "' " + c.Switch + " >" + to + " 2>" + err +
                           " </dev/null",
                       &status);
      std::string said = *c.StandardOutput ? "" : FileText(out), complained = FileText(err);
      EXPECT_EQ(status, c.Status) << said << complained;
      for (const std::string &start : c.Starts) EXPECT_EQ(said.rfind(start, 0), 0u) << said;
      for (const std::string &text : c.Says)
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
      if (c.Complains.empty()) {
        EXPECT_EQ(complained, "");
      }
      for (const std::string &text : c.Complains)
        EXPECT_NE(complained.find(text), std::string::npos) << text << "\n" << complained;
      if (c.Status != 0) {
        EXPECT_EQ(said, "");
      }
    }
  }
}

// The help names every switch zivplay takes (scripts/perf-report looks for --stats in it).
TEST(ProgramInfo, ZivplayHelpNamesEverySwitch) {
  int status = -1;
  std::string help = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " --help", &status);
  ASSERT_EQ(status, 0);
  for (const char *name : {"--format", "--options", "--window", "--no-display", "--no-audio",
                           "--sync", "--aspect", "--exit-at-end", "--duration", "--log-level",
                           "--log-file", "--info", "--test-sources", "--stats", "--start",
                           "--loop", "--speed", "--volume", "--audio-track", "--video-track",
                           "--sub-track", "--sub-file", "--vf", "--af", "--fullscreen"})
    EXPECT_NE(help.find(std::string("  ") + name + " "), std::string::npos) << name;
}

} // namespace
} // namespace ziv
