# The fuzz entries (tests/fuzz/<name>/entry.cpp), each with its seeds/ and
# regressions/ inputs. Included by the fuzz build and by the regression suite.
if(NOT TARGET wendrel-fuzz-registry)
  include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
  file(GLOB WENDREL_FUZZ_ENTRY_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/*/entry.cpp")
  add_library(wendrel-fuzz-registry STATIC "${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_entry.cpp")
  target_include_directories(wendrel-fuzz-registry PUBLIC "${CMAKE_SOURCE_DIR}/tests/fuzz")
  target_link_libraries(wendrel-fuzz-registry PUBLIC wendrel-app PRIVATE wendrel_warnings)
  # The entries register themselves when their object is linked: an object
  # library keeps every one of them in the regression suite.
  if(NOT WENDREL_FUZZ OR WENDREL_BUILD_TESTS)
    add_library(wendrel-fuzz-entries OBJECT ${WENDREL_FUZZ_ENTRY_SOURCES})
    target_link_libraries(wendrel-fuzz-entries PUBLIC wendrel-fuzz-registry PRIVATE wendrel_warnings)
  endif()
endif()
