# The [[target]] records of a manifest written at build time: one per
# cartridge image given (base and expanded), each image's SHA-1 once.
# Included by the scripts that write the game's own manifest and the
# example mod package.
function(vask_manifest_targets out_var)
  set(_text "")
  set(_seen "")
  foreach(rom IN LISTS ARGN)
    if(NOT rom OR NOT EXISTS "${rom}")
      continue()
    endif()
    file(SHA1 "${rom}" _sha1)
    if(_sha1 IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_sha1})
    string(APPEND _text "
[[target]]
game_id = \"vask\"
rom_sha1 = \"${_sha1}\"
")
  endforeach()
  set(${out_var} "${_text}" PARENT_SCOPE)
endfunction()
