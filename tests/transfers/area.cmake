# The transfer queue through the application's dispatcher, against the rig's
# real peers (sshd, vsftpd, radosgw); SHA-256 of the moved files via OpenSSL.
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
find_package(OpenSSL REQUIRED)
set(WENDREL_TEST_LIBS_transfers wendrel-app OpenSSL::Crypto)
# Each program runs as one test named after it (transfers_<file>), so
# `ctest -R transfers_` picks the area out; the S3 case also shares one slow
# radosgw start.
file(GLOB WENDREL_TRANSFERS_TESTS RELATIVE "${CMAKE_CURRENT_LIST_DIR}" "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(t IN LISTS WENDREL_TRANSFERS_TESTS)
  string(REGEX REPLACE "\\.cpp$" "" t "${t}")
  list(APPEND WENDREL_WHOLE_PROGRAM_TESTS "transfers_${t}")
endforeach()
