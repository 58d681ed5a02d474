# The transfer queue end to end (dispatcher, workers, events) against the
# core's single transfer, OpenSSH's sftp -r, and lftp/rclone when installed.
if(TARGET wendrel-test-support AND TARGET wendrel-app)
  add_executable(transfer_bench "${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp")
  target_include_directories(transfer_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(transfer_bench PRIVATE wendrel-test-support wendrel-app wendrel_warnings)
endif()
