# The viewer's tests drive the same window code the program runs, with the settings, pictures
# and videos in folders of the test run, as in the app area.
if(TARGET lumacap_app)
  target_sources(test_portal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/UserFolders.cpp)
  target_link_libraries(test_portal PRIVATE lumacap_app)
  add_dependencies(test_portal lumacap)
  target_compile_definitions(test_portal PRIVATE LUMACAP_PROGRAM="$<TARGET_FILE:lumacap>")
endif()
target_compile_definitions(test_portal PRIVATE ZIVPLAY_PROGRAM="$<TARGET_FILE:zivplay>")
add_dependencies(test_portal zivplay)
