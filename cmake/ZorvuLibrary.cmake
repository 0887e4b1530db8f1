# zorvu_library(<name> DEPS <libs...>): one static library of every .cpp below the
# current folder. New units are picked up without touching the build files.
function(zorvu_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/bridge/")
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_precompile_headers(${name} REUSE_FROM zorvu_pch)
endfunction()

# Test executables share one precompiled header (cmake/TestPch.h), made with the unit tests.
function(zorvu_test_pch target)
  if(target STREQUAL zorvu_unit_tests)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestPch.h)
  else()
    target_precompile_headers(${target} REUSE_FROM zorvu_unit_tests)
  endif()
endfunction()
