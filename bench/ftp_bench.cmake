# The FTP throughput benchmark against lftp on the same vsftpd (needs the FTP
# test rig that starts vsftpd).
if(TARGET wendrel-test-support AND TARGET wendrel-app)
  add_executable(ftp_bench "${CMAKE_CURRENT_LIST_DIR}/ftp_bench.cpp")
  target_include_directories(ftp_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(ftp_bench PRIVATE wendrel-test-support wendrel-app wendrel_warnings)
endif()
