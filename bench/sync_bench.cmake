# The synchronisation preview of a large unchanged tree and keep-up latency,
# through the application's back end against one local sshd.
if(TARGET wendrel-test-support AND TARGET wendrel-app)
  add_executable(sync_bench "${CMAKE_CURRENT_SOURCE_DIR}/sync_bench.cpp")
  target_include_directories(sync_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(sync_bench PRIVATE wendrel-test-support wendrel-app wendrel_warnings)
endif()
