# The installed tree and the Debian package (label install): tests/install/check runs one step
# per test; fixtures order them (tree before examples, package before what reads it).
set(install_check ${CMAKE_CURRENT_SOURCE_DIR}/install/check)
set(install_work ${CMAKE_BINARY_DIR}/install-test)
# The examples are built with the compiler (and its launcher, e.g. ccache) of this build.
set(install_environment LUMACAP_CXX=${CMAKE_CXX_COMPILER}
                        LUMACAP_CXX_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
# step | fixture it sets up | fixtures it needs (comma separated)
set(install_steps
    "tree|installTree|"
    "examples|installExamples|installTree"
    "pkg-config|installPkgConfig|installTree"
    "inspector||installExamples,installPkgConfig"
    "frame-counter||installExamples"
    "host-drawn||installExamples"
    "package|installPackage|"
    "lintian||installPackage"
    "package-data||installPackage"
    "unpacked||installPackage")
foreach(entry IN LISTS install_steps)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 step)
  list(GET fields 1 sets_up)
  list(GET fields 2 needs)
  string(REPLACE "," ";" needs "${needs}")
  set(name install.${step})
  add_test(NAME ${name}
           COMMAND ${install_check} ${step} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${install_work})
  set_tests_properties(${name} PROPERTIES LABELS install TIMEOUT 300 SKIP_RETURN_CODE 77
                       ENVIRONMENT "${install_environment}")
  if(sets_up)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${sets_up})
  endif()
  if(needs)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${needs}")
  endif()
endforeach()
