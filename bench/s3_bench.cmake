# The S3 throughput benchmark (needs radosgw and rclone, as the tests do, and
# the test rig that starts radosgw).
if(TARGET wendrel-test-support AND TARGET wendrel-app)
  add_executable(s3_bench "${CMAKE_CURRENT_LIST_DIR}/s3_bench.cpp")
  target_include_directories(s3_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(s3_bench PRIVATE wendrel-test-support wendrel-app wendrel_warnings)
endif()
