#pragma once
// Shared pieces of the logging tests: media-library contexts of our own making, a component
// to send messages, line helpers and child runs of this test program.
#include <cstddef>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "binding/FFBaseComponent.h"
#include "binding/MyUtils.h"
#include <gtest/gtest.h>

#include "log/FFLog.h"
#include "log/LogCallback.h"
#include "log/LogQueue.h"
#include "log/LogMessage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace ziv::logtest {

// A library context as the media library sees one: its first member points to its class
// description, whose item-name function names it; Parent is found through the class's
// parent offset when the class gives one.
struct TFakeContext {
  const AVClass *Class;
  TFakeContext *Parent;
  const char *Name;
};

inline const char *FakeItemName(void *context) { return static_cast<TFakeContext *>(context)->Name; }

inline AVClass FakeClass(const char *className, bool withParent) {
  AVClass c{};
  c.class_name = className;
  c.item_name = FakeItemName;
  c.version = LIBAVUTIL_VERSION_INT;
  c.parent_log_context_offset = withParent ? int(offsetof(TFakeContext, Parent)) : 0;
  return c;
}

inline std::string Hex8(const void *p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

inline std::string ThreadPiece(uint32_t thread) {
  char buf[32];
  std::snprintf(buf, sizeof buf, thread == MainThreadId() ? "[%.8X]* " : "[%.8X] ", thread);
  return buf;
}

class TTestComponent : public TFFBaseComponent {
public:
  TTestComponent(const char *className, const char *name) : className_(className) {
    SetName(name);
  }
  const char *ClassName() const override { return className_; }

private:
  const char *className_;
};

// The line after its time, thread, prefix and level: what was logged.
inline std::string AfterLevel(const std::string &line) {
  for (const char *name : LevelNames) {
    std::string piece = std::string("[") + name + "] ";
    size_t at = line.find(piece);
    if (at != std::string::npos) return line.substr(at + piece.size());
  }
  return line;
}

// The logged texts of the captured lines that contain tag, in arrival order.
inline std::vector<std::string> TextsWith(const test::TLogCapture &capture, const std::string &tag) {
  std::vector<std::string> texts;
  for (const test::TCapturedLine &l : capture.Lines())
    if (l.Line.find(tag) != std::string::npos) texts.push_back(l.Text);
  return texts;
}

inline std::vector<test::TCapturedLine> LinesWith(const test::TLogCapture &capture,
                                                  const std::string &tag) {
  std::vector<test::TCapturedLine> lines;
  for (const test::TCapturedLine &l : capture.Lines())
    if (l.Line.find(tag) != std::string::npos) lines.push_back(l);
  return lines;
}

// Tests of lines that come through the library's log callback: each starts with no thread
// holding an open line and no line being folded, and captures what reaches OnLog.
class TLibraryLogTest : public testing::Test {
protected:
  void SetUp() override {
    test::LoadPlayerLibraries();
    capture_.Sync();
    PendingLines().Clear();
    ClearLastLogMessage();
    capture_.Clear();
  }
  void TearDown() override { PendingLines().Clear(); }

  AVClass class_ = FakeClass("Fake", false);
  test::TLogCapture capture_;
};

// Runs one disabled test of this program in a child process with extra environment
// ("NAME='value' ..."); returns its standard output and error.
inline std::string RunChild(const std::string &test, const std::string &environment,
                            int *status) {
  std::string command = environment + " timeout 60 '" + ExeFileName() +
                        "' --gtest_also_run_disabled_tests --gtest_filter='" + test + "' 2>&1";
  return test::RunCommand(command, status);
}

} // namespace ziv::logtest
