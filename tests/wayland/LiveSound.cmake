# The sound of a live source under PipeWire and under PulseAudio (area wayland): zivplay
# monitoring a sink, run as a user would, each server of the test's own.
add_executable(test_wayland_sound ${CMAKE_CURRENT_LIST_DIR}/LiveSoundTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sanitizer/SanitizerDefaults.cpp)
target_link_libraries(test_wayland_sound PRIVATE lumatest)
if(LUMACAP_SANITIZE)
  target_link_options(test_wayland_sound PRIVATE -Wl,--export-dynamic-symbol=dlclose)
endif()
add_dependencies(test_wayland_sound zivplay)
target_compile_definitions(test_wayland_sound PRIVATE ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>")
gtest_discover_tests(test_wayland_sound
  PROPERTIES LABELS wayland TIMEOUT 300
  DISCOVERY_TIMEOUT 60)
