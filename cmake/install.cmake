# What `cmake --install` puts under the prefix, and the Debian package that
# CPack builds from the same rules: the program and its manual page, nothing
# else. Included by the top CMakeLists.txt.
# Checked by packaging/ci-package-check.sh.
include(GNUInstallDirs)

install(TARGETS trawl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/trawl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "trawl")
set(CPACK_PACKAGE_VENDOR "trawl developers")
set(CPACK_PACKAGE_CONTACT "trawl developers <maintainers@users.noreply.c-seed-2a9177e3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line search with an exact, bounded matcher and a template listing")
set(CPACK_PACKAGE_DESCRIPTION
    "trawl searches text files for lines that match an expression in its own small
language (literals with escapes, ., ^, $, classes, * and |). It lists the
templates it compiled the expression into before it searches, reads its input
in records of at most 127 characters, and runs in bounded time and memory
whatever the input.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies on the C++ runtime come from the binary itself when the
# tool for it is there (dpkg-dev); without it the package states none.
find_program(TRAWL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TRAWL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
