// Mesa's software OpenGL driver (the renderer of the render surface under Xvfb) synchronises
// its own rendering threads in code the race detector does not see: its accesses are ignored.
// Weak, so that a list of the test program's own (which then must carry these lines) wins.
extern "C" __attribute__((weak)) const char *__tsan_default_suppressions() {
  return "race:swrast_dri.so\n";
}
