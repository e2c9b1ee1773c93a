# The window-loss tests run the programs as a user would and cut their X side away.
add_dependencies(test_faults zivplay)
target_compile_definitions(test_faults PRIVATE ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>")
if(TARGET lumacap)
  add_dependencies(test_faults lumacap)
  target_compile_definitions(test_faults PRIVATE LUMACAP_PROGRAM="$<TARGET_FILE:lumacap>")
endif()
