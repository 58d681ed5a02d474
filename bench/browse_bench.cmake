# list_remote through the command dispatcher (the app's road, JSON included).
if(TARGET wendrel-test-support AND TARGET wendrel-app)
  add_executable(browse_bench "${CMAKE_CURRENT_SOURCE_DIR}/browse_bench.cpp")
  target_include_directories(browse_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(browse_bench PRIVATE wendrel-test-support wendrel-app wendrel_warnings)
endif()
