# The updater: feed check, minisign signatures and install, against a local
# HTTPS server with the private test CA and packages signed by minisign.
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
find_package(ZLIB REQUIRED)
set(WENDREL_TEST_LIBS_updates wendrel-app ZLIB::ZLIB)
