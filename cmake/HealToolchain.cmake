# vask_heal_toolchain_beside_programs()
#   Self-heal modules are compiled at run time against the module header,
#   which the programs look for in overlay_toolchain/include beside
#   themselves. Building any executable of the build (programs, runners and
#   test programs alike) puts the header there: one step copies it into the
#   folder of every executable, again whenever the header or the set of
#   folders changes.
#   Call once, after every target is defined.
function(vask_heal_toolchain_collect dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vask_heal_toolchain_collect(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vask_heal_toolchain_beside_programs)
  set(header ${CMAKE_SOURCE_DIR}/external/velantric/src/runtime/overlay_runtime_arm.h)
  vask_heal_toolchain_collect(${CMAKE_SOURCE_DIR} programs)
  set(folders)
  foreach(p IN LISTS programs)
    string(APPEND folders "$<TARGET_FILE_DIR:${p}>\n")
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/heal_toolchain_folders.txt)
  file(GENERATE OUTPUT ${list_file} CONTENT "${folders}")
  set(stamp ${CMAKE_BINARY_DIR}/heal_toolchain.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DFOLDERS=${list_file}
            -P ${CMAKE_SOURCE_DIR}/cmake/HealToolchainCopy.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${header} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/HealToolchainCopy.cmake
    COMMENT "Copying the self-heal module header beside the programs"
    VERBATIM)
  add_custom_target(vask_heal_toolchain DEPENDS ${stamp})
  foreach(p IN LISTS programs)
    add_dependencies(${p} vask_heal_toolchain)
  endforeach()
endfunction()
