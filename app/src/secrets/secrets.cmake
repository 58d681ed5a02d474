# The credential store client: the Secret Service through libsecret (which
# brings GLib). Only app/src/secrets includes its headers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WENDREL_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(wendrel-app PRIVATE PkgConfig::WENDREL_LIBSECRET)
