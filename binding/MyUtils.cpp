/*
 * Wraps Linux and C library calls for the rest of the program: paths and sizes, number text,
 * shared libraries, thread identity and pipe writes. Library use has an order: LoadLibraryFromDir
 * yields a handle or an error number, BindEntry fills one slot per name from that handle, and
 * FreeLibraryHandle gives it up. Two values outlast a call: the main thread's id, taken during
 * static initialisation, and the decimal separator, read at first use.
 */
#include "binding/MyUtils.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <langinfo.h>
#include <link.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "binding/ElfCheck.h"

namespace ziv {

namespace {

// Reads as 0, which is no thread's id, until this initialiser has run; IsMainThread called from an
// earlier static initialiser would therefore answer false.
const uint32_t TheMainThread = CurrentThreadId();

bool FileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string ExeFileName() {
  char buf[4096];
  // readlink writes no terminator, so the string's length comes from its return value.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::string ExeDir() {
  std::string exe = ExeFileName();
  // Without a '/' rfind gives npos, and npos + 1 wraps to 0: an unknown executable yields ""
  // rather than a wrong folder. "/opt/app/run" yields "/opt/app/".
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string IncludeTrailingSeparator(const std::string &dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + '/';
}

int64_t GetFileSize64(const std::string &fileName) {
  struct stat st;
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

char LocaleDecimalSeparator() {
  static const char sep = [] {
    // A separate locale object is queried, so the process's own locale stays untouched.
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (!loc) return '.';
    const char *radix = ::nl_langinfo_l(RADIXCHAR, loc);
    // The result is a single char, so a separator of several bytes falls back to '.'.
    char c = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
    ::freelocale(loc);
    return c;
  }();
  return sep;
}

std::string LocalizeDecimal(std::string text) {
  char sep = LocaleDecimalSeparator();
  // Every '.' is replaced, not just the first, so pass text whose only dots are decimal points.
  if (sep != '.')
    for (char &c : text)
      if (c == '.') c = sep;
  return text;
}

std::string StrPrintfV(const char *format, va_list args) {
  if (!format) return {};
  // The first pass only measures; a va_list is consumed by one use, so it reads a copy.
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return {};
  std::string text(size_t(n), '\0');
  // The size + 1 lets vsnprintf put its terminator on the string's own; without it the last
  // character would be lost.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string StrPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StrPrintfV(format, args);
  va_end(args);
  return text;
}

std::string FormatFileSize(int64_t size) {
  constexpr int64_t KB = 1024, MB = 1048576, GB = 1073741824;
  char buf[64];
  // The comparisons are strict: 1024 gives "1024 Byte", 1536 gives "1.50 KB".
  if (size > GB)
    std::snprintf(buf, sizeof buf, "%.2f GB", double(size) / GB);
  else if (size > MB)
    std::snprintf(buf, sizeof buf, "%.2f MB", double(size) / MB);
  else if (size > KB)
    std::snprintf(buf, sizeof buf, "%.2f KB", double(size) / KB);
  else
    return std::to_string(size) + " Byte";
  return LocalizeDecimal(buf);
}

TLibHandle LoadLibraryFromDir(const std::string &dir, const std::string &fileName, int &error,
                              std::string *errorText) {
  // A library found in the folder is loaded by its full path; its dependencies were loaded
  // before it (dependency order) and are matched by their sonames, so neither the current
  // directory nor PATH need to change.
  std::string path = fileName;
  bool fromDir = false;
  if (!dir.empty() && FileExists(IncludeTrailingSeparator(dir) + fileName)) {
    path = IncludeTrailingSeparator(dir) + fileName;
    fromDir = true;
  }
  // A cut copy would be mapped beyond its end and kill the process inside dlopen: it is
  // refused like any other file that is not a loadable library.
  std::string damaged;
  // A bare name is left to the loader's search, so there is no path to check beforehand.
  if ((fromDir || path.find('/') != std::string::npos) && !ElfFileIsWhole(path, damaged)) {
    error = 8;
    if (errorText) *errorText = damaged;
    return nullptr;
  }
  ::dlerror();
  TLibHandle h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h) return h;
  const char *why = ::dlerror();
  std::string text = why ? why : "unknown error";
  // With a path, the file itself decides: if it exists but a dependency is missing, the error is
  // 8. For a bare name only the loader's message can tell, so this depends on its English wording.
  bool exists = (fromDir || path.find('/') != std::string::npos)
                    ? FileExists(path)
                    : text.find("No such file") == std::string::npos;
  error = exists ? 8 : 2;
  if (errorText) *errorText = text;
  return nullptr;
}

void BindEntry(const std::string &libraryFileName, TLibHandle handle, const char *entryName,
               bool optional, void **slot) {
  ::dlerror();
  void *address = handle ? ::dlsym(handle, entryName) : nullptr;
  const char *why = ::dlerror();
  *slot = address;
  // The slot is already written here, so a missing entry leaves it null; callers must test
  // optional slots before calling through them.
  if (!address && !optional) {
    char msg[1024];
    std::snprintf(msg, sizeof msg, "Load function %s@%s error: %s", entryName,
                  libraryFileName.c_str(), why ? why : "undefined symbol");
    throw EEntryNotFound(msg);
  }
}

void FreeLibraryHandle(TLibHandle handle) {
  if (handle) ::dlclose(handle);
}

std::string LibraryModulePath(TLibHandle handle) {
  struct link_map *map = nullptr;
  if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

uint32_t CurrentThreadId() { return uint32_t(::syscall(SYS_gettid)); }
uint32_t MainThreadId() { return TheMainThread; }
void NameCurrentThread(const char *name) { ::pthread_setname_np(::pthread_self(), name); }

ssize_t WriteWithoutPipeSignal(int fd, const void *data, size_t size) {
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  // Looked at after blocking and before the write, so that a SIGPIPE seen here cannot come from
  // this write.
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE);
  ssize_t written = ::write(fd, data, size);
  int error = errno;
  // The signal must be consumed before the old mask returns, or it would be delivered then. The
  // zero timeout keeps sigtimedwait from waiting.
  if (written < 0 && error == EPIPE && !wasPending) {
    const struct timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // sigtimedwait may have changed errno; the caller gets the value write left.
  errno = error;
  return written;
}
bool IsMainThread() { return CurrentThreadId() == TheMainThread; }

} // namespace ziv
