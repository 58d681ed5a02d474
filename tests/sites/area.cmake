# The saved sites, their passwords in the Secret Service and diagnostics.
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_sites wendrel-app)
