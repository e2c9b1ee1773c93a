// What the sanitizers are told in the test programs (but the loader's) and in the programs the
// tests run (zivplay and lumacap of a sanitizer build). Compiled into each of those programs: a
// static library would not bring these functions in, since nothing calls them by name.
//
// Findings inside the system libraries under SDL's X11 start-up (D-Bus) and SDL's sound-server
// watch thread (a device query it never releases) are theirs, not the engine's: the leak
// checker leaves those alone. So are fontconfig's caches, which Qt's font set-up fills and
// only FcFini would free (Qt never calls it).
#include <cstring>
#include <dlfcn.h>
#include <link.h>

// Mesa loads its OpenGL driver for SDL's OpenGL renderer (and the engine's probe of what draws
// OpenGL) and unloads it when the X connection closes, at SDL's quit. What it keeps for good
// then shows at the leak check as a leak of a module that is gone, which no suppression can
// name, and the race detector's suppressions of it no longer match either. So a sanitizer
// build keeps the driver loaded: this takes the C library's dlclose for the whole process
// (the program exports it, see tests/CMakeLists.txt).
extern "C" int dlclose(void *handle) {
  using TClose = int (*)(void *);
  static const TClose next = reinterpret_cast<TClose>(::dlsym(RTLD_NEXT, "dlclose"));
  link_map *map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
      std::strstr(map->l_name, "_dri.so"))
    return 0;
  return next(handle);
}

extern "C" const char *__lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libpulse.so.0\n"
         "leak:libfontconfig.so.1\n"
         // The proxies Qt's Wayland platform leaves to the process's end.
         "leak:libwayland-client.so.0\n"
         // Mesa's software OpenGL driver (kept loaded, above).
         "leak:swrast_dri.so\n";
}
// The counts of suppressed findings would come after a program's own last line, which the
// tests read as its verdict.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
// Undefined behaviour fails the test instead of scrolling past in its output.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
// The media libraries, the sound server's client library and Mesa's software OpenGL driver
// synchronise their own threads (frame threads, buffer reference counts, shared-memory
// channels, rendering threads) in code the race detector does not see, so it takes their own
// memory accesses for races: those accesses are ignored. The engine's accesses stay checked,
// also where a library calls back into the engine.
extern "C" const char *__tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         // PipeWire's client library loads and unloads its modules with each context, on
         // whichever thread makes one: the loader's own lock, which the detector does not see,
         // orders those.
         "race:libpipewire-0.3.so.0\n"
         // The SRT library's receive and garbage-collection threads hand its sockets over
         // through sleeps and its own locks, torn down behind them.
         "race:libsrt-gnutls.so.1.5\n"
         "called_from_lib:libpulsecommon-16.1.so\n"
         "called_from_lib:libpulse.so.0\n"
         "called_from_lib:libavutil.so.57\n"
         "called_from_lib:libavcodec.so.59\n"
         "called_from_lib:libavformat.so.59\n"
         "called_from_lib:libavfilter.so.8\n"
         "called_from_lib:libswresample.so.4\n"
         "called_from_lib:libswscale.so.6\n";
}
