# vask_heal_toolchain_beside_programs()
#   Self-heal modules are compiled at run time against the module header,
#   which the programs look for in overlay_toolchain/include beside
#   themselves. Building any executable of the build (programs, runners and
#   test programs alike) copies the header there.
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
  set(commands)
  foreach(p IN LISTS programs)
    set(dest $<TARGET_FILE_DIR:${p}>/overlay_toolchain/include)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dest}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${header} ${dest}/overlay_runtime_arm.h)
  endforeach()
  add_custom_target(vask_heal_toolchain ${commands}
    DEPENDS ${header}
    COMMENT "Copying the self-heal module header beside the programs"
    VERBATIM)
  # Whichever program is built, the header is beside it when it is done.
  foreach(p IN LISTS programs)
    add_dependencies(${p} vask_heal_toolchain)
  endforeach()
endfunction()
