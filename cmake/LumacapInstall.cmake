# What `cmake --install` puts where: the programs, the library with the headers a host needs,
# the pkg-config and CMake descriptions of the library, the desktop entry with its icon and
# AppStream metadata, and the man pages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The application's id: the desktop entry, the icon and the AppStream metadata are named by it.
set(LUMACAP_APP_ID "com.ovelta.lumacap")

# ---------------------------------------------------------------------------------------------
# Programs. In a prefix of its own the programs find the library beside them ($ORIGIN); in a
# system folder the dynamic linker does, and no search path is written into them.
#
# In the build tree they find it in the build folder. Left to itself, CMake writes that path
# followed by an empty entry, room it keeps for writing the installed path over it, and the
# dynamic linker reads an empty entry as the current folder: a program of the build tree
# started in a folder that holds a libstdc++.so.6 of any kind would load that one. So the
# programs are linked with the build folder alone, lengthened by "/." steps until the
# installed path fits in its place, and the install writes that path over it (or removes it).
set(lumacap_programs zivplay lumaprobe)
if(TARGET lumacap)
  list(APPEND lumacap_programs lumacap)
endif()
set(lumacap_installed_run_path "")
# Debian's multiarch folders are in the compiler's list, not the platform's.
if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES AND
   NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(lumacap_installed_run_path "$ORIGIN/${lib_from_bin}")
endif()
# liblumamedia is built in the top of the build tree.
set(lumacap_build_run_path "${CMAKE_BINARY_DIR}")
string(LENGTH "${lumacap_installed_run_path}" installed_length)
string(LENGTH "${lumacap_build_run_path}" build_length)
while(build_length LESS installed_length)
  string(APPEND lumacap_build_run_path "/.")
  math(EXPR build_length "${build_length} + 2")
endwhile()
set_target_properties(${lumacap_programs} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                      INSTALL_RPATH "${lumacap_build_run_path}")
install(TARGETS ${lumacap_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program IN LISTS lumacap_programs)
  if(lumacap_installed_run_path)
    set(rewrite "file(RPATH_CHANGE FILE \"\${installed}\" OLD_RPATH [[${lumacap_build_run_path}]]
                      NEW_RPATH [[${lumacap_installed_run_path}]])")
  else()
    set(rewrite "file(RPATH_REMOVE FILE \"\${installed}\")")
  endif()
  install(CODE "
    set(installed \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\")
    if(NOT IS_ABSOLUTE \"\${installed}\")
      set(installed \"\${CMAKE_INSTALL_PREFIX}/\${installed}\")
    endif()
    set(installed \"\$ENV{DESTDIR}\${installed}\")
    ${rewrite}")
endforeach()

# ---------------------------------------------------------------------------------------------
# The library and its public headers: the front headers of the player, the logger and the
# inspection component, and every header of the project they include, found by following
# their includes, so that the list never goes stale and nothing else is installed. The
# headers include one another as "folder/Name.h" from include/lumamedia/.
set(LUMAMEDIA_FRONT_HEADERS player/FFPlay.h log/FFLog.h inspect/FFDecode.h)

function(lumamedia_included_headers result)
  set(todo ${ARGN})
  set(found "")
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST found)
      continue()
    endif()
    list(APPEND found ${header})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${included})
        message(FATAL_ERROR
                "${header} includes \"${included}\", which is not a file of the project")
      endif()
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  # A changed include list changes what is installed.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${found})
  list(SORT found)
  set(${result} ${found} PARENT_SCOPE)
endfunction()

lumamedia_included_headers(LUMAMEDIA_PUBLIC_HEADERS ${LUMAMEDIA_FRONT_HEADERS})
foreach(header IN LISTS LUMAMEDIA_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumamedia/${folder})
endforeach()

set_target_properties(lumamedia PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS lumamedia EXPORT LumamediaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumamedia)

# find_package(Lumamedia) gives the imported target Lumamedia::lumamedia.
set(LUMAMEDIA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumamedia)
install(EXPORT LumamediaTargets NAMESPACE Lumamedia:: DESTINATION ${LUMAMEDIA_CMAKE_DIR})
configure_package_config_file(cmake/LumamediaConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/LumamediaConfig.cmake
                              INSTALL_DESTINATION ${LUMAMEDIA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/LumamediaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/LumamediaConfig.cmake
              ${CMAKE_BINARY_DIR}/LumamediaConfigVersion.cmake
        DESTINATION ${LUMAMEDIA_CMAKE_DIR})

# pkg-config --cflags --libs lumamedia
file(RELATIVE_PATH LUMAMEDIA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" LUMAMEDIA_PC_TO_PREFIX "${LUMAMEDIA_PC_TO_PREFIX}")
configure_file(cmake/lumamedia.pc.in ${CMAKE_BINARY_DIR}/lumamedia.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lumamedia.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---------------------------------------------------------------------------------------------
# The desktop: menu entry, icon, AppStream metadata (the viewer's), man pages (both programs').
if(TARGET lumacap)
  install(FILES data/lumacap.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          RENAME ${LUMACAP_APP_ID}.desktop)
  install(FILES data/lumacap.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${LUMACAP_APP_ID}.svg)
  configure_file(data/lumacap.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/data/${LUMACAP_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/data/${LUMACAP_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
set(lumacap_man_pages zivplay.1 lumaprobe.1)
if(TARGET lumacap)
  list(APPEND lumacap_man_pages lumacap.1)
endif()
foreach(page IN LISTS lumacap_man_pages)
  configure_file(data/${page}.in ${CMAKE_BINARY_DIR}/data/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/data/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# What scripts/package reads: the version, the home page, the owner and the terms.
configure_file(cmake/PackageFacts.sh.in ${CMAKE_BINARY_DIR}/package-facts.sh @ONLY)
