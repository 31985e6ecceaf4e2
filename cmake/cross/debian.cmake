# Cross builds with Debian's compilers and the target's libraries from
# multiarch: TRAWL_CROSS_TRIPLET names the compiler (aarch64-linux-gnu-g++),
# TRAWL_CROSS_MULTIARCH the directories of the target's libraries
# (/usr/lib/aarch64-linux-gnu). Included by the one file per target beside
# it, which the presets name as their toolchain file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TRAWL_CROSS_PROCESSOR})
set(CMAKE_CXX_COMPILER ${TRAWL_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TRAWL_CROSS_MULTIARCH})

# Libraries, headers and packages are the target's, found under the usual
# prefixes by their multiarch directory; programs run at build time are the
# host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config answers from the target's .pc files only: the host's would
# hand the build its own vectorscan, which does not link for the target.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TRAWL_CROSS_MULTIARCH}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
