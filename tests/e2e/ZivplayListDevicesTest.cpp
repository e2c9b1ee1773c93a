// zivplay --list-devices: the capture devices as the viewer lists them, one per line, with the
// names the capture input takes.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/OwnPipeWire.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Runs the player program with its device listing switch and checks the exit status, stdout and
// stderr, which are kept apart so that each can be compared by itself. One test compares the whole
// output with the real devices hidden. The other starts two fake cameras, then feeds each printed
// line back through the device lookup in this process, and finally opens one camera by its printed
// label.
struct TListing {
  int Status = -1;
  std::string Out, Err;
};

TListing ListDevices(const std::string &prefix, const std::string &arguments = "") {
  // Stderr goes through a file because it must not mix with the listing in Out.
  std::string err = test::TempDir("e2e-list-devices") + "/err.txt";
  TListing listing;
  listing.Out = test::RunCommand(prefix + " " + ZIVPLAY_PROGRAM + " --list-devices " + arguments + " 2>'" + err + "'",
                                 &listing.Status);
  listing.Err = test::RunCommand("cat '" + err + "'");
  return listing;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZivplayListDevices, PrintsTheDevicesOrSaysThereAreNone) {
  const struct {
    const char *Environment, *Arguments;
    int Status;
    const char *Out, *Err;
  } cases[] = {
      {"LUMACAP_HIDE_DEVICES=1 LUMACAP_TEST_SOURCES=1", "", 0, "video=Test Pattern\naudio=Test Tone\n", ""},
      {"LUMACAP_HIDE_DEVICES=1", "--test-sources", 0, "video=Test Pattern\naudio=Test Tone\n", ""},
      {"LUMACAP_HIDE_DEVICES=1", "", 0, "", "zivplay: no capture devices found\n"},
      {"", "clip.mp4", 2, "", "zivplay: --list-devices takes no input (\"clip.mp4\")\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Environment) + " " + c.Arguments);
    // The variable is removed first so that a value inherited from the caller cannot add test
    // devices; env applies a row's own assignments after that, so the first row still sets it.
    TListing listing = ListDevices(std::string("env -u LUMACAP_TEST_SOURCES ") + c.Environment, c.Arguments);
    EXPECT_EQ(listing.Status, c.Status);
    EXPECT_EQ(listing.Out, c.Out);
    // A prefix test: more text may follow the expected message, and an empty Err matches whatever
    // was printed.
    EXPECT_EQ(listing.Err.rfind(c.Err, 0), 0u) << listing.Err;
  }
}

// Two cameras of one description are told apart by their labels, and every line names the
// device it stands for.
TEST(ZivplayListDevices, PipeWireCamerasAreListedByTheNamesTheCaptureInputTakes) {
  // Declared before the cameras, so it is destroyed after them.
  test::TOwnPipeWire pipewire("e2e-list-devices");
  ASSERT_TRUE(pipewire.Start()) << pipewire.Error();
  test::TFakeCamera first("lumalist1", "Luma Cam"), second("lumalist2", "Luma Cam");
  ASSERT_TRUE(first.Start()) << first.Error();
  ASSERT_TRUE(second.Start()) << second.Error();
  TListing listing = ListDevices("env -u LUMACAP_HIDE_DEVICES LUMACAP_TEST_SOURCES=1");
  EXPECT_EQ(listing.Status, 0) << listing.Err;
  std::vector<std::string> lines = Lines(listing.Out);
  // Each label is counted instead of comparing the whole output, as the machine's own devices may
  // be listed too.
  for (const char *line : {"video=Luma Cam", "video=Luma Cam (2)", "video=Test Pattern", "audio=Test Tone"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << listing.Out;
  // The variable given to the child process does not reach this one, where the lookup below runs.
  SetTestSourcesEnabled(true);
  std::vector<std::string> ids;
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    // Splits at the first equals sign: "video=Luma Cam (2)" gives position 5 and the label "Luma
    // Cam (2)".
    size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos);
    TCaptureDevice device;
    ASSERT_TRUE(FindCaptureDevice(line.rfind("video=", 0) == 0 ? ccVideo : ccAudio, line.substr(equals + 1), device));
    EXPECT_EQ(device.Shown(), line.substr(equals + 1));
    ids.push_back(device.Id);
  }
  SetTestSourcesEnabled(false);
  // Which camera gets the "(2)" is left open; finding each id once proves that the two labels lead
  // to different devices.
  for (const char *id : {"pipewire:lumalist1", "pipewire:lumalist2"})
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;

  // The label opens its camera, which is held to the modes its node offers.
  const struct {
    const char *Options;
    int Status;
    const char *Says;
  } opens[] = {
      {"", 0, "Video: wrapped_avframe"},
      {"--options '-video_size 1280x720'", 1,
       "Video device \"Luma Cam (2)\" has no size 1280x720; it offers yuyv422 640x480 at 30/s"},
  };
  for (const auto &open : opens) {
    SCOPED_TRACE(open.Options);
    int status = -1;
    std::string out = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " --info --format capture " + open.Options +
                                           " 'video=Luma Cam (2)' 2>&1",
                                       &status);
    EXPECT_EQ(status, open.Status) << out;
    EXPECT_NE(out.find(open.Says), std::string::npos) << out;
  }
}

} // namespace
} // namespace ziv
