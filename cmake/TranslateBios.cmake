# Build-time translation of the BIOS image.
#
# vask_translate_bios(<target> <image> [LABELS <map>] [CONFIG <toml>]
#                     [DEPENDS <targets or files>...])
#   runs velantric_codegen in its BIOS mode on the 16 KiB <image> and compiles
#   the output into the object library <target>: the translated BIOS
#   functions, kBiosDispatchTable, the BIOS symbols and the check that the
#   BIOS loaded at run time is this image. <map> is a label map
#   ("0xADDRESS name" per line) that names functions and adds entries; without
#   it the functions are discovered from the exception vectors.
#
# vask_build_bios_translation()
#   creates `vask_bios_translation`, the translation of the BIOS the build
#   uses: VASK_BIOS_IMAGE when set (a player's image, with VASK_BIOS_LABELS and
#   VASK_BIOS_TRANSLATOR_CONFIG when given), otherwise the open BIOS built from
#   guest/bios with its label map. Programs link it beside their cartridge's
#   translation; without it (no image, or VASK_TRANSLATE=OFF) the BIOS is
#   interpreted.
include_guard(GLOBAL)

set(VASK_BIOS_IMAGE "" CACHE FILEPATH
    "BIOS image the programs carry the translation of (default: the open BIOS from guest/bios)")
set(VASK_BIOS_LABELS "" CACHE FILEPATH "Label map of VASK_BIOS_IMAGE (optional)")
set(VASK_BIOS_TRANSLATOR_CONFIG "" CACHE FILEPATH
    "Translator configuration of the BIOS image (optional)")

function(vask_translate_bios target image)
  cmake_parse_arguments(T "" "LABELS;CONFIG" "DEPENDS" ${ARGN})
  _vask_translation_objects(${target} "${image}" MODE --bios PREFIX bios
    PARTS ${VASK_TRANSLATE_PARTS} TABLES bios_tables.cpp
    CONFIG "${T_CONFIG}" SYMBOLS "${T_LABELS}"
    DEPENDS ${T_DEPENDS} COMMENT "Translating the BIOS ${image}")
endfunction()

function(vask_build_bios_translation)
  if(TARGET vask_bios_translation OR NOT VASK_TRANSLATE OR NOT TARGET velantric_codegen)
    return()
  endif()
  if(VASK_BIOS_IMAGE)
    if(NOT EXISTS "${VASK_BIOS_IMAGE}")
      message(WARNING "VASK_BIOS_IMAGE ${VASK_BIOS_IMAGE} does not exist; the BIOS stays "
                      "interpreted")
      return()
    endif()
    set(extra "")
    if(VASK_BIOS_LABELS)
      list(APPEND extra LABELS "${VASK_BIOS_LABELS}")
    endif()
    if(VASK_BIOS_TRANSLATOR_CONFIG)
      list(APPEND extra CONFIG "${VASK_BIOS_TRANSLATOR_CONFIG}")
    endif()
    vask_translate_bios(vask_bios_translation "${VASK_BIOS_IMAGE}" ${extra})
  elseif(VASK_GUEST_AVAILABLE AND TARGET gba_bios)
    get_filename_component(dir "${VASK_GUEST_BIOS}" DIRECTORY)
    vask_translate_bios(vask_bios_translation "${VASK_GUEST_BIOS}" LABELS "${dir}/gba_bios.labels"
                        DEPENDS gba_bios)
  endif()
endfunction()
