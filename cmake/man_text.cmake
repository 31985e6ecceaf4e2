# The manual page as plain text with CR LF line ends, for a Windows user
# who has no man: cmake -DGROFF=... -DPAGE=trawl.1 -DOUT=trawl.txt -P man_text.cmake.
# Run by cmake/install_windows.cmake at build time.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GROFF} failed on ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
