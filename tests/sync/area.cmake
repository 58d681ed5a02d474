# Synchronisation and keep-up through the application's dispatcher, against
# the real sshd, vsftpd and radosgw. The FTP and S3 suite shares one slow
# radosgw, so it runs as one process with its cases in sequence.
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_sync wendrel-app)
list(APPEND WENDREL_WHOLE_PROGRAM_TESTS sync_other_peers_test)
