# The recording tests run zivplay --record as a user would, besides the player in process.
add_dependencies(test_record zivplay)
target_compile_definitions(test_record PRIVATE ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>")
