// Findings inside the system libraries under SDL's X11 start-up (D-Bus) are theirs, not the
// engine's: the leak checker leaves those alone.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// Undefined behaviour fails the test instead of scrolling past in its output.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
