# The viewer's tests drive the same window code the program runs.
if(TARGET lumacap_app)
  target_link_libraries(test_app PRIVATE lumacap_app)
  add_dependencies(test_app lumacap)
  target_compile_definitions(test_app PRIVATE LUMACAP_PROGRAM="$<TARGET_FILE:lumacap>")
endif()
