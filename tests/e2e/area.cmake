# End-to-end tests run the programs as a user would.
add_dependencies(test_e2e zivplay)
target_compile_definitions(test_e2e PRIVATE ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>")
# --help and --version of both programs, whose texts come from the generated ProgramInfo.h.
target_link_libraries(test_e2e PRIVATE lumacap_program_info)
if(TARGET lumacap)
  add_dependencies(test_e2e lumacap)
  target_compile_definitions(test_e2e PRIVATE LUMACAP_PROGRAM="$<TARGET_FILE:lumacap>")
endif()
