# The radosgw suites share one slow server (about 20 s to start), so each runs
# as one process with its cases in sequence.
list(APPEND WENDREL_WHOLE_PROGRAM_TESTS s3_radosgw_test s3_dispatcher_test s3_big_test)
# 1 GiB each way against radosgw: minutes, and memory for the object.
list(APPEND WENDREL_SLOW_TESTS s3_big_test)
# The dispatcher suite drives the application's back end (and its test fakes).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_s3 wendrel-app)
