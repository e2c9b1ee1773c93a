# A library that exports the first entries of two tables and nothing more, to show how a
# library missing a required entry is refused.
add_library(partial_entries SHARED binding/fixtures/partial_entries.c)
set_target_properties(partial_entries PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
add_dependencies(test_binding partial_entries lumaprobe)
target_compile_definitions(test_binding PRIVATE
  PARTIAL_ENTRIES_LIBRARY="$<TARGET_FILE:partial_entries>"
  LUMAPROBE_PROGRAM="$<TARGET_FILE:lumaprobe>"
  LUMAMEDIA_LIBRARY="$<TARGET_FILE:lumamedia>")
