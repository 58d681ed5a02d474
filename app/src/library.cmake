# The desktop application's back end as the static library wendrel-app: no
# GUI headers, so its tests build and run without GTK (and under the
# sanitizers, where the application itself is not built).
if(NOT TARGET wendrel-app)
  find_package(nlohmann_json REQUIRED)
  file(GLOB_RECURSE WENDREL_APP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/app/src/*.cpp")
  add_library(wendrel-app STATIC ${WENDREL_APP_SOURCES})
  wendrel_unity(wendrel-app)
  # The application's version is written once, in the top project() call.
  configure_file("${CMAKE_SOURCE_DIR}/app/src/runtime/app_version.h.in"
    "${CMAKE_BINARY_DIR}/generated/app/runtime/app_version.h" @ONLY)
  # The update feed and its signing key: one setting, app/updater.json.
  set(WENDREL_UPDATER_JSON "${CMAKE_SOURCE_DIR}/app/updater.json")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${WENDREL_UPDATER_JSON}")
  file(READ "${WENDREL_UPDATER_JSON}" WENDREL_UPDATER)
  string(JSON WENDREL_UPDATE_ENDPOINT_COUNT LENGTH "${WENDREL_UPDATER}" endpoints)
  if(NOT WENDREL_UPDATE_ENDPOINT_COUNT EQUAL 1)
    message(FATAL_ERROR "app/updater.json must list exactly one endpoint")
  endif()
  string(JSON WENDREL_UPDATE_ENDPOINT GET "${WENDREL_UPDATER}" endpoints 0)
  string(JSON WENDREL_UPDATE_PUBKEY GET "${WENDREL_UPDATER}" pubkey)
  string(JSON WENDREL_UPDATE_SIGNED_VERSION GET "${WENDREL_UPDATER}" requireSignedVersion)
  string(LENGTH "${WENDREL_UPDATE_PUBKEY}" WENDREL_UPDATE_PUBKEY_LENGTH)
  if(NOT WENDREL_UPDATE_ENDPOINT MATCHES "^https://[^\"]+/updates/latest\\.json$"
     OR NOT WENDREL_UPDATE_PUBKEY_LENGTH EQUAL 152 OR NOT WENDREL_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$"
     OR NOT WENDREL_UPDATE_SIGNED_VERSION STREQUAL "ON")
    message(FATAL_ERROR "app/updater.json needs one HTTPS endpoint ending in /updates/latest.json, a 152-character "
      "base64 minisign public key and requireSignedVersion true")
  endif()
  configure_file("${CMAKE_SOURCE_DIR}/app/src/updates/update_manifest.h.in"
    "${CMAKE_BINARY_DIR}/generated/app/updates/update_manifest.h" @ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WENDREL_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  target_include_directories(wendrel-app PUBLIC "${CMAKE_SOURCE_DIR}/app/src" "${CMAKE_BINARY_DIR}/generated/app")
  target_link_libraries(wendrel-app PUBLIC wendrel-core nlohmann_json::nlohmann_json Threads::Threads
    PRIVATE wendrel_warnings PkgConfig::WENDREL_SODIUM CURL::libcurl OpenSSL::SSL ZLIB::ZLIB)
  include("${CMAKE_SOURCE_DIR}/app/src/secrets/secrets.cmake")
  # With clang the JSON library and the standard headers are parsed once, into
  # a precompiled header (not with GCC: see tests/CMakeLists.txt; clang-tidy
  # reads each file without it).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(wendrel-app PRIVATE <nlohmann/json.hpp>
      <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <string> <vector>)
  endif()
endif()
