# End-to-end tests run the programs as a user would.
add_dependencies(test_e2e zivplay)
target_compile_definitions(test_e2e PRIVATE ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>")
