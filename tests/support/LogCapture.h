#pragma once
// Collects the lines that reach the process's logger's OnLog, for tests. Waiting serves the
// main-thread hand-over, since lines are delivered on the main thread.
#include <mutex>
#include <string>
#include <vector>

#include "log/FFLog.h"

namespace ziv::test {

struct TCapturedLine {
  int ThreadID;
  TLogLevel Level;
  // What was logged: the line after its time, thread, prefix and level pieces.
  std::string Text;
  // The whole line as OnLog received it.
  std::string Line;
};

class TLogCapture {
public:
  TLogCapture();
  ~TLogCapture();
  std::vector<TCapturedLine> Lines() const;
  // True once a line containing `text` (anywhere in the whole line) arrived; serves
  // main-thread calls while it waits.
  bool WaitFor(const std::string &text, int milliseconds = 5000);
  // Delivers everything logged before this call, then returns (logs and waits for a marker,
  // which is not kept among the lines).
  void Sync();
  bool Contains(const std::string &text) const;
  void Clear();

private:
  mutable std::mutex lock_;
  std::vector<TCapturedLine> lines_;
  std::string lastMarker_;
};

} // namespace ziv::test
