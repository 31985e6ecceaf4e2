# What `cmake --install` puts under the prefix, and the Debian package that
# CPack builds from the same rules: the program, its manual page (compressed)
# and the copyright file; and, in the package alone (the component
# `package`, which a plain install leaves out), the Debian changelog and, in
# a fortified build, the lintian overrides, which mean nothing under
# /usr/local. The copyright file
# holds the licence's text, as Debian wants it; a LICENSE beside it would
# only repeat it (lintian's extra-license-file). Included by the top
# CMakeLists.txt.
# Checked by packaging/ci-package-check.sh, which also runs lintian on the package.
# Windows has a layout and a package of its own.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install_windows.cmake)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS trawl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`, and CPack, which strips)
# also drops what dh_strip drops from a program beyond the symbols: the
# compilers' .comment and the .note section, which a release does not need.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(trawl_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:trawl>\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${trawl_installed}\"
                      RESULT_VARIABLE trawl_strip_status)
      if(NOT trawl_strip_status EQUAL 0)
        message(FATAL_ERROR \"${CMAKE_STRIP} failed on \${trawl_installed}\")
      endif()
    endif()")
endif()
install(FILES ${TRAWL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog is compressed the way Debian's tools do it: -n leaves out the
# name and time, so the same text gives the same bytes.
find_program(TRAWL_GZIP gzip)
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
if(TRAWL_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${TRAWL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(trawl_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT package EXCLUDE_FROM_ALL)
# What lintian can't tell from the binary, said where it looks for it. The
# override says that the build is fortified, so only a build whose flags ask
# for fortified functions ships it (Debian's flags, as the README's recipe
# for distribution gives them); a package of the release preset has none, and
# lintian says of it what is true.
string(TOUPPER "${CMAKE_BUILD_TYPE}" trawl_build_type)
string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${trawl_build_type}}" "_FORTIFY_SOURCE" trawl_fortified)
if(NOT trawl_fortified EQUAL -1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME trawl COMPONENT package EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR "DEB")
# One package of both components: what every install holds (the rules
# without a component) and what the package alone does.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};package;/")
set(CPACK_PACKAGE_NAME "trawl")
set(CPACK_PACKAGE_VENDOR "trawl developers")
set(CPACK_PACKAGE_CONTACT "trawl developers <maintainers@users.noreply.c-seed-2a9177e3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line search with an exact, bounded matcher and a template listing")
# The extended description, which CPack puts below the summary as the
# control file's synopsis, indenting each line by one space.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "trawl searches text files for lines that match an expression in its own
small language (literals with escapes, ., ^, $, classes, * and |). It lists
the templates it compiled the expression into before it searches, reads its
input in records of at most 127 characters, and runs in bounded time and
memory whatever the input.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Directories in the package are root's and 0755, files 0644 or 0755, as
# Debian lays them out, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The dependencies on the C++ runtime come from the binary itself when the
# tool for it is there (dpkg-dev); without it the package states none.
find_program(TRAWL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TRAWL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
