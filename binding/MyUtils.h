#pragma once
// Process-level services shared by the component set: the executable's location, file sizes,
// run-time library loading, the main-thread hand-over and the termination flag.
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace ziv {

using TLibHandle = void *;

// Whether CallInMainThread hands calls over to the main thread. On by default; an
// application without a main-thread event loop may turn it off, and calls then run on the
// thread that makes them. The engine itself never changes it: what it promises a host on the
// main thread runs there, also while the main thread waits for the engine.
inline std::atomic<bool> SyncToMainThread{true};
// Set once when the application begins to quit; never cleared.
inline std::atomic<bool> AppTerminating{false};

std::string ExeFileName();
// Folder of the executable, with a trailing '/'.
std::string ExeDir();
// Folder with a trailing '/' unless empty.
std::string IncludeTrailingSeparator(const std::string &dir);

// Size in bytes, or -1 when the file does not exist or cannot be examined.
int64_t GetFileSize64(const std::string &fileName);
std::string FormatFileSize(int64_t size);
// The decimal separator of the user's numeric locale; the process itself stays in the C
// locale so that the media libraries parse and print numbers the same everywhere.
char LocaleDecimalSeparator();
// Replaces the '.' that printf wrote in the C locale by the user's separator.
std::string LocalizeDecimal(std::string text);
// printf into a string of whatever length the text needs; an invalid format gives "".
std::string StrPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string StrPrintfV(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// Raised by BindEntry for a required entry that the library does not export.
class EEntryNotFound : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Loads fileName from dir when the file is there (by its full path), otherwise through the
// system's search. On failure returns nullptr, error = 2 (no such file) or 8 (not a loadable
// library for this machine), and errorText the loader's own explanation.
TLibHandle LoadLibraryFromDir(const std::string &dir, const std::string &fileName, int &error,
                              std::string *errorText = nullptr);
// Looks up one exported entry; a missing required one raises EEntryNotFound with
// "Load function %s@%s error: %s".
void BindEntry(const std::string &libraryFileName, TLibHandle handle, const char *entryName,
               bool optional, void **slot);
void FreeLibraryHandle(TLibHandle handle);
// The path a loaded library was opened by (a full path, or the bare name the search found).
std::string LibraryModulePath(TLibHandle handle);

// Main thread (the thread that loaded this library, normally the process's first thread).
bool IsMainThread();
// Linux thread id of the calling thread.
uint32_t CurrentThreadId();
uint32_t MainThreadId();
// Names the calling thread as tools (ps, top, gdb, /proc/PID/task/*/comm) show it: at most 15
// characters. Threads the libraries start from it are named after it.
void NameCurrentThread(const char *name);
// write(2) that cannot end the program: a write into a pipe whose reader went away raises
// SIGPIPE, which is held back on this thread for the write, and one it raised is taken back
// (the write fails with EPIPE instead). A SIGPIPE already pending is left as it was.
ssize_t WriteWithoutPipeSignal(int fd, const void *data, size_t size);

// Runs call on the main thread and waits until it has run there, when SyncToMainThread is on
// and the caller is another thread; otherwise runs it at once. An exception thrown by the call
// is raised again in the caller.
void CallInMainThread(const std::function<void()> &call);
// Hands call to the main thread without waiting for it (runs it at once on the main thread,
// or anywhere when SyncToMainThread is off). Calls of one owner can be withdrawn while they
// wait with CancelMainThreadCalls; exceptions of the call are swallowed.
void QueueInMainThread(const void *owner, std::function<void()> call);
void CancelMainThreadCalls(const void *owner);
// Runs the calls that other threads handed over; main thread only. True when any ran.
bool CheckSynchronize();
// True while the main thread runs a call that the thread threadId handed over and waits for:
// the main thread is then inside that call and must not wait for that thread to end.
bool MainThreadRunsCallOf(uint32_t threadId);
// Called (from any thread) whenever a call is handed over, so that an application event
// loop can wake up and run CheckSynchronize.
void SetMainThreadWakeHook(std::function<void()> hook);

// Handles pending user-interface events without waiting: the installed hook, then the
// pending main-thread calls.
void ProcessMessages();
// Waits this long; on the main thread, runs the calls handed over meanwhile as they come
// instead of leaving them for after the wait: a worker waiting for one (a log line's OnLog)
// goes on at once, not a wait later.
void ServeCallsFor(int milliseconds);
void SetProcessMessagesHook(std::function<void()> hook);

// While a thread holds a lock that handlers must be able to take (the player's PlayLock),
// it must not run handed-over calls or user-interface events inside its waits: a handler
// run there that calls back into the player would wait for the lock its own thread holds.
// Nested; ProcessMessages and CheckSynchronize do nothing on the thread meanwhile.
void SuspendServing();
void ResumeServing();

} // namespace ziv
