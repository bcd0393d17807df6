# Build-time translation of guest images.
#
# vask_translate_image(<target> <image> [CONFIG <toml>] [SYMBOLS <map>] [ELF <elf>]
#                      [PARTS <n>] [DEPENDS <targets or files>...])
#   runs velantric_codegen on <image> when the program is built and compiles
#   its output into the object library <target>: the translated functions,
#   the dispatch table, the work-RAM templates and the guest symbol map with
#   their registration. ELF names the cartridge's ELF file, whose work-RAM
#   code sections become templates.
#   A program carries it with vask_generated_set(<program> CART <target>).
#   PARTS overrides VASK_TRANSLATE_PARTS for this image.
#
# VASK_TRANSLATE=OFF leaves every program on the empty set (everything is
# interpreted).
option(VASK_TRANSLATE "Link the programs against the translation of their cartridge" ON)
# The translated C++ of one image is split into this many files so that it
# compiles in parallel.
set(VASK_TRANSLATE_PARTS 8 CACHE STRING "Source files per translated image")
# Translations that only tests run (the folders below tests/ set
# VASK_TRANSLATION_FOR_TESTS) are compiled with these flags instead of the
# build type's optimisation: they behave the same, and compile several times
# faster than at -O3. The bench and the programs keep full optimisation.
set(VASK_TEST_TRANSLATION_FLAGS "-Og" CACHE STRING
    "Compiler flags of translations that only tests run (empty: as the build type)")

set(_vask_translate_prelude_dir ${CMAKE_CURRENT_LIST_DIR}/../tools/velantric_codegen)

# Runs velantric_codegen with MODE (--image or --bios) on <image> and
# compiles what it writes into the object library <target>: the TABLES
# sources and <PREFIX>_part_<i>.cpp for each of PARTS parts. CONFIG, SYMBOLS
# and ELF are passed on (and depended on) when set.
function(_vask_translation_objects target image)
  cmake_parse_arguments(G "" "MODE;PREFIX;PARTS;CONFIG;SYMBOLS;ELF;COMMENT" "TABLES;DEPENDS"
                        ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${out})
  set(sources "")
  foreach(table IN LISTS G_TABLES)
    list(APPEND sources ${out}/${table})
  endforeach()
  math(EXPR last "${G_PARTS} - 1")
  foreach(i RANGE ${last})
    list(APPEND sources ${out}/${G_PREFIX}_part_${i}.cpp)
  endforeach()
  set(args ${G_MODE} ${image} --out ${out} --parts ${G_PARTS})
  set(depends velantric_codegen ${image} ${G_DEPENDS})
  foreach(option CONFIG SYMBOLS ELF)
    if(G_${option})
      string(TOLOWER "--${option}" flag)
      list(APPEND args ${flag} ${G_${option}})
      list(APPEND depends ${G_${option}})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${sources} ${out}/${G_PREFIX}_decls.h
    COMMAND $<TARGET_FILE:velantric_codegen> ${args}
    DEPENDS ${depends}
    COMMENT "${G_COMMENT}"
    VERBATIM)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PRIVATE ${out} ${_vask_translate_prelude_dir})
  target_link_libraries(${target} PUBLIC vask_includes velantric_runtime PRIVATE vask_build_flags)
  # Every instruction declares its own temporaries and label, so unused ones
  # are expected in translated code.
  target_compile_options(${target} PRIVATE -Wno-unused-variable -Wno-unused-but-set-variable
                         -Wno-unused-label)
  if(VASK_TRANSLATION_FOR_TESTS AND VASK_TEST_TRANSLATION_FLAGS)
    target_compile_options(${target} PRIVATE ${VASK_TEST_TRANSLATION_FLAGS})
    # The hot helpers are left to the compiler there (cpu/hot_inline.h).
    target_compile_definitions(${target} PRIVATE VELANTRIC_LIGHT_TRANSLATION)
  endif()
endfunction()

# vask_generated_set(<target> [SET <set>] [CART <set>] [BIOS <set>])
#   states which generated code <target> carries: SET names a set with both
#   halves (a cartridge and a BIOS table), CART a cartridge translation, BIOS
#   a BIOS translation. A half that is not named is the empty one, which
#   leaves that code to the interpreter.
function(vask_generated_set target)
  cmake_parse_arguments(S "" "SET;CART;BIOS" "" ${ARGN})
  if(S_SET)
    target_link_libraries(${target} PRIVATE ${S_SET})
    return()
  endif()
  if(NOT S_CART)
    set(S_CART vask_generated_no_cart)
  endif()
  if(NOT S_BIOS)
    set(S_BIOS vask_generated_no_bios)
  endif()
  target_link_libraries(${target} PRIVATE ${S_CART} ${S_BIOS})
endfunction()

function(vask_translate_image target image)
  cmake_parse_arguments(T "" "CONFIG;SYMBOLS;ELF;PARTS" "DEPENDS" ${ARGN})
  set(parts ${VASK_TRANSLATE_PARTS})
  if(T_PARTS)
    set(parts ${T_PARTS})
  endif()
  _vask_translation_objects(${target} "${image}" MODE --image PREFIX translated PARTS ${parts}
    TABLES translated_tables.cpp translated_ram_templates.cpp
    CONFIG "${T_CONFIG}" SYMBOLS "${T_SYMBOLS}" ELF "${T_ELF}"
    DEPENDS ${T_DEPENDS} COMMENT "Translating ${image}")
endfunction()

# vask_translated_runner(<program> <image> [CONFIG <toml>] [ELF <elf>] [PARTS <n>]
#                        [BIOS_TRANSLATION <target>] [DEPENDS ...])
#   a program like vask-base that carries the translation of <image> instead
#   of the game's cartridge, so other images (test cartridges, public test
#   ROMs) can run translated headless. It carries the build's translated BIOS
#   (vask_bios_translation) too, or the one BIOS_TRANSLATION names.
function(vask_translated_runner program image)
  cmake_parse_arguments(R "" "CONFIG;ELF;PARTS;BIOS_TRANSLATION" "DEPENDS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${program}" id)
  set(extra "")
  if(R_CONFIG)
    list(APPEND extra CONFIG "${R_CONFIG}")
  endif()
  if(R_ELF)
    list(APPEND extra ELF "${R_ELF}")
  endif()
  if(R_PARTS)
    list(APPEND extra PARTS ${R_PARTS})
  endif()
  vask_translate_image(${id}_translation "${image}" ${extra} DEPENDS ${R_DEPENDS})
  add_executable(${program} ${CMAKE_SOURCE_DIR}/src/vask/main_base.cpp)
  if(NOT R_BIOS_TRANSLATION AND TARGET vask_bios_translation)
    set(R_BIOS_TRANSLATION vask_bios_translation)
  endif()
  target_link_libraries(${program} PRIVATE vask_entry vask_edition_none velantric vask_build_flags)
  vask_generated_set(${program} CART ${id}_translation BIOS "${R_BIOS_TRANSLATION}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TranslateBios.cmake)
