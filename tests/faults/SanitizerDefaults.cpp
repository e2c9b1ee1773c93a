// The fault tests run the whole player, so they meet the same findings inside system
// libraries as the player's tests: D-Bus under SDL's X11 start-up and the sound server's
// client library keep allocations the leak checker cannot see freed. Those are theirs, not
// the engine's.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libpulse.so.0\n";
}
// Undefined behaviour fails the test instead of scrolling past in its output.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
// The media libraries and the sound server's client library synchronise their own threads in
// code the race detector does not see: their own memory accesses are ignored, the engine's
// stay checked.
extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libpulsecommon-16.1.so\n"
         "called_from_lib:libpulse.so.0\n"
         "called_from_lib:libavutil.so.57\n"
         "called_from_lib:libavcodec.so.59\n"
         "called_from_lib:libavformat.so.59\n"
         "called_from_lib:libavfilter.so.8\n"
         "called_from_lib:libswresample.so.4\n"
         "called_from_lib:libswscale.so.6\n";
}
