# A library that exports the first entries of two tables and nothing more, to show how a
# library missing a required entry is refused.
add_library(partial_entries SHARED binding/fixtures/partial_entries.c)
set_target_properties(partial_entries PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
add_dependencies(test_binding partial_entries lumaprobe zivplay)
target_compile_definitions(test_binding PRIVATE
  PARTIAL_ENTRIES_LIBRARY="$<TARGET_FILE:partial_entries>"
  LUMAPROBE_PROGRAM="$<TARGET_FILE:lumaprobe>"
  ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>"
  LUMAMEDIA_LIBRARY="$<TARGET_FILE:lumamedia>")
# The run-path check looks at the viewer too when it is built.
if(TARGET lumacap)
  add_dependencies(test_binding lumacap)
  target_compile_definitions(test_binding PRIVATE LUMACAP_VIEWER_PROGRAM="$<TARGET_FILE:lumacap>")
endif()
