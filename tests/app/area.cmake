# The desktop application's back end (no window needed).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_app wendrel-app)
