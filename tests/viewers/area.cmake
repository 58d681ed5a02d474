# The viewer and edit commands and the private temporary folder (the
# application's back end, no window needed).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_viewers wendrel-app)
