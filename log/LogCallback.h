#pragma once
// The media library's log callback: turns the library's pieces of text, from any thread, into
// whole prefixed messages for the delivery queue.
#include <cstdarg>

namespace ziv {

// Installed with av_log_set_callback. Keeps one unfinished line per thread, cuts complete
// lines, folds repeated ones, replaces control bytes and hands finished messages on.
void LogCallback(void *context, int level, const char *format, va_list args);

// Hands on the repeats counted against the last library line so far, as a folded line of
// their own, for a flush: they would otherwise wait for the next different line. Later
// repeats of the same line are counted anew.
void HandOnHeldRepeats();

// Forgets the last delivered library line (and any repeats counted against it) without
// reporting it; at shutdown, and for tests that need a known start.
void ClearLastLogMessage();

} // namespace ziv
