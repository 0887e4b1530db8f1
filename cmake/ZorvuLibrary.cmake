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
  zorvu_unity_groups(${name} ${CMAKE_CURRENT_SOURCE_DIR} 8 "${sources}")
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

# zorvu_unity_groups(<target> <root> <size> <sources>): compiles up to <size> files of one folder
# (two levels under <root>) as one unit. Each file alone spent most of its time parsing the same
# headers again; grouping per folder keeps a new file's cost to its own folder. Names in anonymous
# namespaces must therefore not clash within a folder.
function(zorvu_unity_groups target root size sources)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${root} ${source})
    string(REGEX MATCH "^[^/]+(/[^/]+)?/" folder "${relative}")
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT DEFINED files_${folder})
      set(files_${folder} 0)
    endif()
    math(EXPR chunk "${files_${folder}} / ${size}")
    math(EXPR files_${folder} "${files_${folder}} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${folder}${chunk}")
  endforeach()
endfunction()
