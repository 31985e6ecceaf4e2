# The calls that only some systems have, each looked for by the configure;
# where one is missing the code has a POSIX fallback in its place. The
# results are compile definitions (TRAWL_HAVE_NAME 1 or 0) carried by the
# interface target trawl_features, which the platform layer links privately
# and the testing library publicly: the layers above never see them.
#
# TRAWL_POSIX_FALLBACKS=ON builds every fallback even where the call exists,
# so that a Linux machine runs the tests on the code macOS or FreeBSD get.
option(TRAWL_POSIX_FALLBACKS "Build the POSIX fallback of every call some systems lack, even where it exists" OFF)

include(CheckCXXSymbolExists)
include(CMakePushCheckState)

add_library(trawl_features INTERFACE)

# trawl_feature(NAME SYMBOL HEADERS...): TRAWL_HAVE_NAME is 1 where SYMBOL
# is declared by HEADERS (as a function, a macro or a constant).
function(trawl_feature name symbol)
  set(var TRAWL_HAVE_${name})
  if(TRAWL_POSIX_FALLBACKS)
    set(found 0)
  else()
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_symbol_exists(${symbol} "${ARGN}" TRAWL_FOUND_${name})
    cmake_pop_check_state()
    if(TRAWL_FOUND_${name})
      set(found 1)
    else()
      set(found 0)
    endif()
  endif()
  target_compile_definitions(trawl_features INTERFACE ${var}=${found})
  list(APPEND TRAWL_FEATURES_FOUND "${name}=${found}")
  set(TRAWL_FEATURES_FOUND "${TRAWL_FEATURES_FOUND}" PARENT_SCOPE)
endfunction()

# The program.
trawl_feature(SCHED_GETAFFINITY sched_getaffinity sched.h)
trawl_feature(F_SETPIPE_SZ F_SETPIPE_SZ fcntl.h)
# /proc/self/fd is a directory, not a symbol: it is Linux's (and Android's).
# Elsewhere a directory of that name, if any, may list other things.
if(CMAKE_SYSTEM_NAME MATCHES "^(Linux|Android)$" AND NOT TRAWL_POSIX_FALLBACKS)
  target_compile_definitions(trawl_features INTERFACE TRAWL_HAVE_PROC_SELF_FD=1)
  list(APPEND TRAWL_FEATURES_FOUND "PROC_SELF_FD=1")
else()
  target_compile_definitions(trawl_features INTERFACE TRAWL_HAVE_PROC_SELF_FD=0)
  list(APPEND TRAWL_FEATURES_FOUND "PROC_SELF_FD=0")
endif()
# The tests' own.
trawl_feature(PIPE2 pipe2 unistd.h fcntl.h)
trawl_feature(MEMFD_CREATE memfd_create sys/mman.h)
trawl_feature(PIDFD_OPEN SYS_pidfd_open sys/syscall.h)
trawl_feature(OPENPTY openpty pty.h)

list(JOIN TRAWL_FEATURES_FOUND ", " features_text)
message(STATUS "Calls some systems lack (1: used, 0: the POSIX fallback): ${features_text}")
