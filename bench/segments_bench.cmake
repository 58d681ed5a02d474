# One large SFTP file moved in segments over several connections, against
# OpenSSH's sftp and lftp's pget, on loopback and through a delaying proxy.
if(TARGET wendrel-test-support AND TARGET wendrel-app)
  add_executable(segments_bench "${CMAKE_CURRENT_LIST_DIR}/segments_bench.cpp")
  target_include_directories(segments_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(segments_bench PRIVATE wendrel-test-support wendrel-app wendrel_warnings)
endif()
