# The FTP back end reads listing lines with PCRE2 (a match limit guards
# against hostile lines).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WENDREL_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(wendrel-core PUBLIC PkgConfig::WENDREL_PCRE2)
