# The updater: feed check, minisign signatures and install, against a local
# HTTPS server with the private test CA and packages signed by minisign.
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
find_package(ZLIB REQUIRED)
set(WENDREL_TEST_LIBS_updates wendrel-app ZLIB::ZLIB)
# The old build's side of a restart into an update, as a process of its own
# (the watcher it spawns is this same program): the end-to-end case starts it.
if(TARGET wendrel-app)
  add_executable(wendrel-restart-probe "${CMAKE_CURRENT_LIST_DIR}/restart_probe_main.cpp")
  target_link_libraries(wendrel-restart-probe PRIVATE wendrel-app ZLIB::ZLIB wendrel_warnings)
  set(WENDREL_TEST_PROGRAMS_updates_updater_test wendrel-restart-probe)
endif()
