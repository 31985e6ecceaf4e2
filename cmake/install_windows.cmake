# What `cmake --install` puts under the prefix on Windows, and the zip that
# CPack makes from it (`cpack -G ZIP` in the build tree, or `cpack` alone):
# trawl-VERSION-win64.zip, whose folder holds trawl.exe (stripped, as
# CPack strips what it packs), README.md, LICENSE and the manual as plain
# text, trawl.txt, made from the manual page by groff when it is found.
# Included by cmake/install.cmake. Checked by .ci/run's Windows step.
install(TARGETS trawl RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

find_program(TRAWL_GROFF groff)
if(TRAWL_GROFF)
  set(manual ${PROJECT_BINARY_DIR}/trawl.txt)
  add_custom_command(OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${TRAWL_GROFF} -DPAGE=${TRAWL_MAN_SOURCE} -DOUT=${manual}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_text.cmake
    DEPENDS ${TRAWL_MAN_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/man_text.cmake
    VERBATIM)
  add_custom_target(trawl_manual_text ALL DEPENDS ${manual})
  install(FILES ${manual} DESTINATION .)
else()
  message(STATUS "The Windows zip leaves out the manual: its text is made by groff, which was not found")
endif()

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "trawl")
set(CPACK_PACKAGE_VENDOR "trawl developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line search with an exact, bounded matcher and a template listing")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME "win64")
set(CPACK_STRIP_FILES ON)
include(CPack)
