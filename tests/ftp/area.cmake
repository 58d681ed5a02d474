# The real-server suite starts vsftpd, proftpd and pure-ftpd once and runs its
# cases in sequence against them.
list(APPEND WENDREL_WHOLE_PROGRAM_TESTS ftp_real_servers_test ftp_safety_real_test ftp_retry_test)
# The browsing commands over FTP go through the application's dispatcher.
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_ftp wendrel-app)
# The browsing commands run as tasks on the dispatcher's pool.
list(APPEND WENDREL_THREADED_TESTS ftp_browse_commands_test)
# The endless listing parses millions of lines: seconds in the plain build,
# minutes under the sanitizers.
list(APPEND WENDREL_SLOW_TESTS ftp_listing_bound_test)
