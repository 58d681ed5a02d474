# The app's local commands, built as a small library until the app library exists.
find_package(nlohmann_json REQUIRED)
add_library(wendrel-appcmd STATIC
  ${CMAKE_SOURCE_DIR}/app/src/prefs.cpp
  ${CMAKE_SOURCE_DIR}/app/src/local_files.cpp
  ${CMAKE_SOURCE_DIR}/app/src/dir_watcher.cpp
  ${CMAKE_SOURCE_DIR}/app/src/local_watch.cpp
  ${CMAKE_SOURCE_DIR}/app/src/reply.cpp
  ${CMAKE_SOURCE_DIR}/app/src/connect_form.cpp
  ${CMAKE_SOURCE_DIR}/app/src/known_hosts_commands.cpp)
target_include_directories(wendrel-appcmd PUBLIC ${CMAKE_SOURCE_DIR}/app/src)
target_link_libraries(wendrel-appcmd PUBLIC wendrel-core nlohmann_json::nlohmann_json PRIVATE wendrel_warnings)
set(WENDREL_TEST_LIBS_appcmd wendrel-appcmd)
