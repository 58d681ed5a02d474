# The desktop application's back end as the static library wendrel-app: no
# GUI headers, so its tests build and run without GTK (and under the
# sanitizers, where the application itself is not built).
if(NOT TARGET wendrel-app)
  find_package(nlohmann_json REQUIRED)
  file(GLOB_RECURSE WENDREL_APP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/app/src/*.cpp")
  add_library(wendrel-app STATIC ${WENDREL_APP_SOURCES})
  # The application's version is written once, in the top project() call.
  configure_file("${CMAKE_SOURCE_DIR}/app/src/startup/app_version.h.in"
    "${CMAKE_BINARY_DIR}/generated/app/startup/app_version.h" @ONLY)
  target_include_directories(wendrel-app PUBLIC "${CMAKE_SOURCE_DIR}/app/src" "${CMAKE_BINARY_DIR}/generated/app")
  target_link_libraries(wendrel-app PUBLIC wendrel-core nlohmann_json::nlohmann_json Threads::Threads
    PRIVATE wendrel_warnings)
  include("${CMAKE_SOURCE_DIR}/app/src/secrets/secrets.cmake")
endif()
