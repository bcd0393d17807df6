# vask_folder_library(<target> <folder>)
#   One static library from every .cpp/.c file directly in <folder>.
#   Does nothing while the folder holds no sources yet.
#   Every library created this way is recorded in the global property
#   VASK_FOLDER_LIBRARIES; vask_link_folder_libraries() links them together.
function(vask_folder_library target folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC vask_includes PRIVATE vask_build_flags)
  set_property(GLOBAL APPEND PROPERTY VASK_FOLDER_LIBRARIES ${target})
endfunction()

# The runtime's folders call into each other (the machine model reads the CPU
# state, the runtime drives the machine), so the folder libraries form one
# link group; CMake repeats a cyclic group of static libraries as needed.
function(vask_link_folder_libraries aggregate)
  get_property(libs GLOBAL PROPERTY VASK_FOLDER_LIBRARIES)
  add_library(${aggregate} INTERFACE)
  target_link_libraries(${aggregate} INTERFACE vask_includes ${libs})
  foreach(lib IN LISTS libs)
    # A reference can run through several folders before it comes back, so
    # the group is scanned more often than CMake's default of twice.
    set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
    set(others ${libs})
    list(REMOVE_ITEM others ${lib})
    if(others)
      target_link_libraries(${lib} PUBLIC ${others})
    endif()
  endforeach()
endfunction()
