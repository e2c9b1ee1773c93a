// The consumer's side of the main log queue, run by the delivery thread alone: one message
// becomes one line, which goes to the log file and to OnLog.
#include <cstdio>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"
#include "log/LogQueue.h"
#include "log/LogSettings.h"
#include "log/LogThread.h"
#include "log/LoggerState.h"

namespace ziv {

// A full ring drops its oldest messages so that producers never wait; the loss is told, in a
// line of its own before the message that came after the lost ones.
inline constexpr const char *LostMessagesText =
    "%d log messages were lost: they came faster than they could be delivered";

void TLogQueue::DeliverNext() {
  if (!PopForDelivery(Current)) return;
  // A flush waits for this message until its line is out, also when delivery fails.
  struct TDeliveryEnd {
    TLogQueue &Queue;
    ~TDeliveryEnd() { Queue.EndDelivery(); }
  } end{*this};
  if (int lost = TakeDropped(); lost > 0) {
    TLogMessage next = std::move(Current);
    InitLogMessage(Current, 0, nullptr, llWarning);
    std::snprintf(Current.Text, sizeof Current.Text, LostMessagesText, lost);
    FormatAndDeliver();
    Current = std::move(next);
  }
  FormatAndDeliver();
}

void TLogQueue::FormatAndDeliver() {
  if (TLogThread::Stopping()) return; // queued messages are dropped at shutdown
  Line = FormatLogLine(Current, LogFlags.load(std::memory_order_relaxed), MainThreadId());
  Current.HeapText.reset();
  Current.HeapSize = 0;

  std::string error;
  if (!AppendToLogFile(Line, error)) {
    ShowLogError(error);
    // Also a line of the log at error level, so that a host that shows the log, or judges its
    // run by the errors in it, sees that the file it asked for is not being written.
    GetLogger()->Log(nullptr, llError, error);
  }

  bool inMainThread = true;
  if (!LoggerWantsOnLog(inMainThread)) return;
  // Waits until the main thread has run it; with SyncToMainThread off it runs right here.
  if (inMainThread)
    CallInMainThread([this] { FireOnLog(Current, Line); });
  else
    FireOnLog(Current, Line);
}

} // namespace ziv
