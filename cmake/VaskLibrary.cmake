# vask_folder_library(<target> <folder> [NAME <include name>]
#                     [DEPENDS <folder library>...])
#   One static library from every .cpp/.c file directly in <folder>, linked to
#   the folder libraries it names after DEPENDS: the folders below it that its
#   code may use. A folder reaches down, never up, so every library it names
#   must have been declared before it; the links therefore never form a cycle.
#   A folder that holds no sources yet becomes an interface library that
#   forwards its DEPENDS, so the folders above it can name it already.
#
#   Each folder's include name (its directory name, as in
#   `#include "runtime/scheduler.h"`, or NAME for a folder inside another
#   folder library's, as in `#include "core/model/launcher_model.h"`) and the
#   names it may reach (its own DEPENDS and theirs) go into
#   <build>/folder_layers.txt, which the include-layer test checks every
#   source against.
function(vask_folder_library target folder)
  cmake_parse_arguments(L "" "NAME" "DEPENDS" ${ARGN})
  set(reach "")
  foreach(dep IN LISTS L_DEPENDS)
    get_property(known GLOBAL PROPERTY VASK_LAYER_NAME_${dep} SET)
    if(NOT known)
      message(FATAL_ERROR "${target}: DEPENDS ${dep} names no folder library declared before it")
    endif()
    get_property(dep_name GLOBAL PROPERTY VASK_LAYER_NAME_${dep})
    get_property(dep_reach GLOBAL PROPERTY VASK_LAYER_REACH_${dep})
    list(APPEND reach ${dep_name} ${dep_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)

  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC vask_includes ${L_DEPENDS} PRIVATE vask_build_flags)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE vask_includes ${L_DEPENDS})
  endif()

  if(L_NAME)
    set(name ${L_NAME})
  else()
    get_filename_component(name ${folder} NAME)
  endif()
  set_property(GLOBAL PROPERTY VASK_LAYER_NAME_${target} ${name})
  set_property(GLOBAL PROPERTY VASK_LAYER_REACH_${target} ${reach})
  set_property(GLOBAL APPEND PROPERTY VASK_FOLDER_LIBRARIES ${target})
  string(REPLACE ";" " " reach_words "${reach}")
  set_property(GLOBAL APPEND_STRING PROPERTY VASK_LAYER_TABLE "${name} ${folder} ${reach_words}\n")
endfunction()

# vask_link_folder_libraries(<aggregate>)
#   The interface target <aggregate> links every folder library, for the
#   programs and tests that use the whole runtime, and the layer table is
#   written out.
function(vask_link_folder_libraries aggregate)
  get_property(libs GLOBAL PROPERTY VASK_FOLDER_LIBRARIES)
  add_library(${aggregate} INTERFACE)
  target_link_libraries(${aggregate} INTERFACE vask_includes ${libs})
  get_property(table GLOBAL PROPERTY VASK_LAYER_TABLE)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/folder_layers.txt CONTENT "${table}")
endfunction()
