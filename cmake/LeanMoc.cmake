# zorvu_automoc(<target>...): AUTOMOC through cmake/lean-moc.sh, which leaves the compiler's own
# include folders out of moc's search path (see there why).
find_package(Qt6 REQUIRED COMPONENTS Core)
get_target_property(ZORVU_MOC Qt6::moc LOCATION)
set(ZORVU_MOC_SKIP "")
foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  string(APPEND ZORVU_MOC_SKIP " \"${dir}\"")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/lean-moc.sh.in ${CMAKE_BINARY_DIR}/lean-moc @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
function(zorvu_automoc)
  set_target_properties(${ARGN} PROPERTIES AUTOMOC ON AUTOMOC_EXECUTABLE ${CMAKE_BINARY_DIR}/lean-moc)
endfunction()
