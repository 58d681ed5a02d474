# The FTP throughput benchmark against lftp on the same vsftpd (needs the FTP
# test rig that starts vsftpd).
if(TARGET wendrel-test-support)
  add_executable(ftp_bench "${CMAKE_CURRENT_LIST_DIR}/ftp_bench.cpp")
  target_link_libraries(ftp_bench PRIVATE wendrel-test-support wendrel_warnings)
endif()
