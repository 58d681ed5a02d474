# The WinSCP.ini and OpenSSH configuration imports (sites, keyring, puttygen).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_imports wendrel-app)
# The ProxyJump import connects through the dispatcher's worker threads.
list(APPEND WENDREL_THREADED_TESTS imports_proxyjump_connect_test)
