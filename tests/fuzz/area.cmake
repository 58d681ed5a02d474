# The regression suite feeds every saved fuzz input (seeds and crash cases)
# to its entry in the normal build.
include("${CMAKE_SOURCE_DIR}/tests/fuzz/entries.cmake")
set(WENDREL_TEST_LIBS_fuzz wendrel-fuzz-entries)
