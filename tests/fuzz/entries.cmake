# The fuzz entries (tests/fuzz/<name>/entry.cpp), each with its seeds/ and
# regressions/ inputs. Included by the fuzz build and by the regression suite.
if(NOT TARGET wendrel-fuzz-registry)
  include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
  file(GLOB WENDREL_FUZZ_ENTRY_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/*/entry.cpp")
  add_library(wendrel-fuzz-registry STATIC "${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_entry.cpp")
  target_include_directories(wendrel-fuzz-registry PUBLIC "${CMAKE_SOURCE_DIR}/tests/fuzz")
  target_link_libraries(wendrel-fuzz-registry PUBLIC wendrel-app PRIVATE wendrel_warnings)
  # The entries register themselves when their object is linked. Each is
  # compiled once, as an object library of its own, for its fuzz program;
  # wendrel-fuzz-entries hands all of them to the regression suite.
  add_library(wendrel-fuzz-entries INTERFACE)
  target_link_libraries(wendrel-fuzz-entries INTERFACE wendrel-fuzz-registry)
  foreach(src IN LISTS WENDREL_FUZZ_ENTRY_SOURCES)
    get_filename_component(dir "${src}" DIRECTORY)
    get_filename_component(name "${dir}" NAME)
    add_library(wendrel-fuzz-entry-${name} OBJECT "${src}")
    target_link_libraries(wendrel-fuzz-entry-${name} PUBLIC wendrel-fuzz-registry PRIVATE wendrel_warnings)
    target_sources(wendrel-fuzz-entries INTERFACE $<TARGET_OBJECTS:wendrel-fuzz-entry-${name}>)
  endforeach()
endif()
