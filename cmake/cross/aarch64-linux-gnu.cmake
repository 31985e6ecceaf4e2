set(TRAWL_CROSS_TRIPLET aarch64-linux-gnu)
set(TRAWL_CROSS_PROCESSOR aarch64)
set(TRAWL_CROSS_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
