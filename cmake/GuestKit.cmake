# Guest programs: test cartridges and the open BIOS, built from source with the
# ARM cross toolchain (Debian's gcc-arm-none-eabi).
#
#   add_gba_rom(<name> SOURCES <src>... [TITLE <t>] [CODE <c>] [LINKER_SCRIPT <ld>]
#               [OUTPUT_DIR <dir>] [INCLUDES <dir>...] [DEFINES <name>...] [NO_KIT])
#     Compiles C (Thumb, -O2, interworking; files named *.arm.c as ARM) and
#     preprocessed assembly (*.S) with the cartridge kit (start-up code and
#     result record), links <name>.elf, and writes <name>.gba (header filled and
#     checked) and <name>.sym (address, size, arm/thumb/data, name per line)
#     into OUTPUT_DIR (default ${CMAKE_BINARY_DIR}/guest/carts). Creates the
#     target <name>_rom, which the aggregate target vask_guest depends on.
#     DEFINES are preprocessor names given to this cartridge's sources alone.
#
# When the toolchain is absent VASK_GUEST_AVAILABLE is OFF, one message says so,
# and add_gba_rom does nothing.
#
# Results for later tests: cache variables VASK_GUEST_BIOS (the 16 KiB image)
# and VASK_GUEST_CARTS_DIR (folder of the cartridges); the global property
# VASK_GUEST_ROMS lists the cartridge names built.

include_guard(GLOBAL)
cmake_policy(SET CMP0116 NEW)

set(VASK_GUEST_CARTS_DIR "${CMAKE_BINARY_DIR}/guest/carts" CACHE INTERNAL
    "Folder holding the test cartridges (<name>.gba/.elf/.sym)")
set(VASK_GUEST_BIOS "${CMAKE_BINARY_DIR}/guest/bios/gba_bios.bin" CACHE INTERNAL
    "The open BIOS image built from source")
set(VASK_GUEST_KIT_DIR "${CMAKE_SOURCE_DIR}/guest/kit" CACHE INTERNAL "Cartridge kit sources")

find_program(VASK_ARM_GCC arm-none-eabi-gcc)
find_program(VASK_ARM_OBJCOPY arm-none-eabi-objcopy)
if(VASK_ARM_GCC AND VASK_ARM_OBJCOPY AND EXISTS "${VASK_ARM_GCC}" AND EXISTS "${VASK_ARM_OBJCOPY}")
  set(VASK_GUEST_AVAILABLE ON CACHE INTERNAL "ARM toolchain for guest programs found")
else()
  set(VASK_GUEST_AVAILABLE OFF CACHE INTERNAL "ARM toolchain for guest programs found")
  message(STATUS "Guest programs skipped: arm-none-eabi-gcc/objcopy not found "
                 "(install gcc-arm-none-eabi, binutils-arm-none-eabi, libnewlib-arm-none-eabi); "
                 "tests that need the cartridges or the open BIOS will be skipped")
endif()

set(VASK_GUEST_CPU_FLAGS -mcpu=arm7tdmi -mthumb-interwork)
set(VASK_GUEST_C_FLAGS ${VASK_GUEST_CPU_FLAGS} -O2 -std=gnu11 -ffreestanding -fno-common
    -fomit-frame-pointer -fno-builtin -fno-tree-loop-distribute-patterns -Wall -Wextra -g)
set(VASK_GUEST_ASM_FLAGS ${VASK_GUEST_CPU_FLAGS} -x assembler-with-cpp -g)

# _vask_guest_compile(<out_objects_var> <objdir> <include_dirs> <sources>...)
function(_vask_guest_compile out objdir includes)
  set(objects)
  set(inc_flags)
  foreach(dir IN LISTS includes)
    if(dir)
      list(APPEND inc_flags -I${dir})
    endif()
  endforeach()
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${objdir}/${base}.o)
    if(base MATCHES "\\.S$")
      set(flags ${VASK_GUEST_ASM_FLAGS})
    elseif(base MATCHES "\\.arm\\.c$")
      set(flags ${VASK_GUEST_C_FLAGS} -marm)
    elseif(base MATCHES "\\.c$")
      set(flags ${VASK_GUEST_C_FLAGS} -mthumb)
    else()
      message(FATAL_ERROR "add_gba_rom: unknown guest source kind: ${src}")
    endif()
    # Preprocessor names of this cartridge alone (add_gba_rom DEFINES).
    foreach(define IN LISTS _vask_guest_defines)
      list(APPEND flags -D${define})
    endforeach()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${VASK_ARM_GCC} ${flags} ${inc_flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Guest compile ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# _vask_guest_link(<elf> <linker_script> <objects>...)
function(_vask_guest_link elf script)
  get_filename_component(script ${script} ABSOLUTE)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${VASK_ARM_GCC} ${VASK_GUEST_CPU_FLAGS} -mthumb -nostartfiles -nostdlib
            -L${VASK_GUEST_KIT_DIR} -T ${script} -Wl,-Map,${elf}.map -Wl,--no-warn-rwx-segments
            ${ARGN} -lgcc -o ${elf}
    DEPENDS ${ARGN} ${script} ${VASK_GUEST_KIT_DIR}/gba_cart_sections.ld
    COMMENT "Guest link ${elf}"
    VERBATIM)
endfunction()

function(add_gba_rom name)
  cmake_parse_arguments(ARG "NO_KIT" "TITLE;CODE;LINKER_SCRIPT;OUTPUT_DIR" "SOURCES;INCLUDES;DEFINES"
                        ${ARGN})
  if(NOT VASK_GUEST_AVAILABLE)
    return()
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "add_gba_rom(${name}): no SOURCES")
  endif()
  if(NOT ARG_TITLE)
    string(TOUPPER ${name} ARG_TITLE)
    string(SUBSTRING ${ARG_TITLE} 0 12 ARG_TITLE)
  endif()
  if(NOT ARG_CODE)
    set(ARG_CODE "ZKIT")
  endif()
  if(NOT ARG_LINKER_SCRIPT)
    set(ARG_LINKER_SCRIPT ${VASK_GUEST_KIT_DIR}/gba_cart.ld)
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${VASK_GUEST_CARTS_DIR})
  endif()
  set(sources ${ARG_SOURCES})
  if(NOT ARG_NO_KIT)
    list(PREPEND sources ${VASK_GUEST_KIT_DIR}/crt0.S ${VASK_GUEST_KIT_DIR}/kit.c)
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objs)
  file(MAKE_DIRECTORY ${objdir} ${ARG_OUTPUT_DIR})
  set(_vask_guest_defines ${ARG_DEFINES})
  _vask_guest_compile(objects ${objdir} "${VASK_GUEST_KIT_DIR};${ARG_INCLUDES}" ${sources})
  set(out ${ARG_OUTPUT_DIR}/${name})
  _vask_guest_link(${out}.elf ${ARG_LINKER_SCRIPT} ${objects})
  add_custom_command(
    OUTPUT ${out}.gba ${out}.sym
    COMMAND ${VASK_ARM_OBJCOPY} -O binary ${out}.elf ${objdir}/${name}.bin
    COMMAND $<TARGET_FILE:vask_romtool> header ${objdir}/${name}.bin ${out}.gba
            --title ${ARG_TITLE} --code ${ARG_CODE}
    COMMAND $<TARGET_FILE:vask_romtool> symbols ${out}.elf ${out}.sym
    DEPENDS ${out}.elf vask_romtool
    COMMENT "Guest cartridge ${name}.gba"
    VERBATIM)
  add_custom_target(${name}_rom ALL DEPENDS ${out}.gba ${out}.sym)
  if(TARGET vask_guest)
    add_dependencies(vask_guest ${name}_rom)
  endif()
  set_property(GLOBAL APPEND PROPERTY VASK_GUEST_ROMS ${name})
endfunction()
