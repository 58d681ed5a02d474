# The WinSCP.ini and OpenSSH configuration imports (sites, keyring, puttygen).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_imports wendrel-app)
