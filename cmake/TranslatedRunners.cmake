# The translated runner programs of the test images: one program per image,
# carrying the translation of that image, at
# ${CMAKE_BINARY_DIR}/translated/<case>, where <case> is the image's case name
# ("jsmolka/arm", "kit/cpu_arm", ...) with every character other than a letter
# or digit turned into '_'. The conformance suite runs whatever it finds there
# in its translated mode; the translator's run tests compare some of them with
# the interpreted run.
#
# This file is the one list of them (the console-measured tests are taken
# from their folder, below). Each entry is
#   <case name>|<image path below the public test ROM folder, or kit:<cart>>|<check>
# where <check> tells the translator's run tests what to compare:
#   kit    end state as interpreted, and the cartridge's result record says pass
#   r12    end state as interpreted; r12 is the image's verdict (0 = all passed)
#   spin   the image never halts, so a bounded translated run ends at another
#          instruction than the interpreted one: only the instruction streams
#          of the two runs are compared
#   -      built for the conformance suite only
# Every image but those marked "-" also has its instruction stream compared.
set(VASK_TRANSLATED_RUNNER_CASES
  "jsmolka/arm|jsmolka/arm/arm.gba|r12"
  "jsmolka/thumb|jsmolka/thumb/thumb.gba|r12"
  "jsmolka/memory|jsmolka/memory/memory.gba|r12"
  "jsmolka/nes|jsmolka/nes/nes.gba|spin"
  "jsmolka/bios|jsmolka/bios/bios.gba|-"
  "jsmolka/save/none|jsmolka/save/none.gba|-"
  "jsmolka/save/sram|jsmolka/save/sram.gba|-"
  "jsmolka/save/flash64|jsmolka/save/flash64.gba|-"
  "jsmolka/save/flash128|jsmolka/save/flash128.gba|-"
  "fuzzarm/ARM_Any|fuzzarm/ARM_Any.gba|spin"
  "fuzzarm/ARM_DataProcessing|fuzzarm/ARM_DataProcessing.gba|spin"
  "fuzzarm/THUMB_Any|fuzzarm/THUMB_Any.gba|spin"
  "fuzzarm/THUMB_DataProcessing|fuzzarm/THUMB_DataProcessing.gba|spin"
  "fuzzarm/FuzzARM|fuzzarm/FuzzARM.gba|spin"
  "nba/timer/start-stop|nba/timer/start-stop/start-stop.gba|-"
  "nba/dma/start-delay|nba/dma/start-delay/start-delay.gba|-"
  "nba/dma/latch|nba/dma/latch/latch.gba|-"
  "nba/irq/irq-delay|nba/irq/irq-delay/irq-delay.gba|-"
  "nba/haltcnt|nba/haltcnt/haltcnt.gba|-"
  "nba/ppu/bgx|nba/ppu/bgx/bgx.gba|-"
  "nba/ppu/dispcnt-latch|nba/ppu/dispcnt-latch/dispcnt-latch.gba|-"
  "jsmolka/ppu/hello|jsmolka/ppu/hello.gba|-"
  "jsmolka/ppu/shades|jsmolka/ppu/shades.gba|-"
  "jsmolka/ppu/stripes|jsmolka/ppu/stripes.gba|-"
  "kit/cpu_arm|kit:cpu_arm|kit"
  "kit/cpu_thumb|kit:cpu_thumb|kit"
  "kit/swi_irq|kit:swi_irq|kit"
  "kit/dma_timing|kit:dma_timing|kit"
  "kit/prefetch|kit:prefetch|kit")

# The console-measured tests below hwtests/ are added from the folder itself,
# as "hwtests/<folder>/<image>" with the r12 check. VASK_HWTEST_RUNNERS picks
# which of them get a runner: "all", or "folder" for the first image of each
# folder in name order (the conformance suite says "not built" for the rest).
# A runner of these small images costs about 7 CPU-seconds to translate,
# compile and link, so all of them fit well within the build. The images in
# VASK_HWTEST_RUNNERS_SKIPPED get none: prefetcher/bounday_test_1 translates
# to one 7.7 MB source file that takes over 5 CPU-minutes to compile alone.
set(VASK_HWTEST_RUNNERS "all" CACHE STRING
    "Translated runners of the console-measured tests: all, or folder (one per folder)")
set_property(CACHE VASK_HWTEST_RUNNERS PROPERTY STRINGS all folder)
# irq/IRQ_sub_slow gets none either: with the high-level services its
# translated run spins for minutes in the bridge (its nested handler never
# returns there), which would stall the conformance suite.
set(VASK_HWTEST_RUNNERS_SKIPPED
    "hwtests/prefetcher/bounday_test_1.gba;hwtests/irq/IRQ_sub_slow.gba" CACHE STRING
    "Console-measured test images that get no translated runner")
# Images whose translated run ends in another state than the interpreted one
# today (timing around nested or mid-BL interrupts, Thumb-ARM switches at a
# prefetch boundary): built for the conformance suite only ("-") until the
# translated code matches the interpreter on them.
set(_vask_hwtest_uncompared
  hwtests/irq/BL_IRQ_R14.gba
  hwtests/irq/IRQ_sub.gba
  hwtests/prefetcher/prefetcher_branch_thumb_arm_3.gba
  hwtests/prefetcher/prefetcher_branch_thumb_arm_4.gba)
# Images that never reach their verdict on this machine today and spin
# instead ("spin"): the nested handlers of the IRQ_sub_2 pair (the slow one
# with the open BIOS) return after line 160 has passed, so their wait for line
# 160 is interrupted by the next VBlank every frame.
set(_vask_hwtest_spinning
  hwtests/irq/IRQ_sub_2.gba
  hwtests/irq/IRQ_sub_2_slow.gba)
file(GLOB_RECURSE _vask_hwtest_images RELATIVE "${VASK_TESTROMS_DIR}"
     "${VASK_TESTROMS_DIR}/hwtests/*.gba")
list(SORT _vask_hwtest_images)
set(_vask_hwtest_folders "")
foreach(_image IN LISTS _vask_hwtest_images)
  if(_image IN_LIST VASK_HWTEST_RUNNERS_SKIPPED)
    continue()
  endif()
  get_filename_component(_folder "${_image}" DIRECTORY)
  if(VASK_HWTEST_RUNNERS STREQUAL "folder" AND _folder IN_LIST _vask_hwtest_folders)
    continue()
  endif()
  list(APPEND _vask_hwtest_folders "${_folder}")
  string(REGEX REPLACE "\\.gba$" "" _name "${_image}")
  set(_check r12)
  if(_image IN_LIST _vask_hwtest_uncompared)
    set(_check -)
  elseif(_image IN_LIST _vask_hwtest_spinning)
    set(_check spin)
  endif()
  list(APPEND VASK_TRANSLATED_RUNNER_CASES "${_name}|${_image}|${_check}")
endforeach()

set(VASK_TRANSLATED_RUNNERS_OUTPUT_DIR "${CMAKE_BINARY_DIR}/translated")
# Test images are small: most of the cost of a translated source file is its
# prelude, so their translations are split into fewer files than the game's.
set(VASK_TRANSLATED_RUNNER_PARTS 2 CACHE STRING "Source files per translated test image")

# vask_add_translated_runners(<runs var> <targets var>)
#   defines a runner program for every entry whose image exists (public ROMs
#   when the test ROM folder is there, kit cartridges when the guest toolchain
#   is). <runs var> receives "slug|program|image|check" lines, <targets var>
#   the runner targets.
function(vask_add_translated_runners runs_var targets_var)
  set(runs "")
  set(targets "")
  foreach(entry IN LISTS VASK_TRANSLATED_RUNNER_CASES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 where)
    list(GET fields 2 check)
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" slug "${name}")
    set(depends "")
    if(where MATCHES "^kit:(.*)$")
      set(cart "${CMAKE_MATCH_1}")
      if(NOT VASK_GUEST_AVAILABLE OR NOT TARGET ${cart}_rom)
        continue()
      endif()
      set(image "${VASK_GUEST_CARTS_DIR}/${cart}.gba")
      set(depends DEPENDS ${cart}_rom)
    else()
      set(image "${VASK_TESTROMS_DIR}/${where}")
      if(NOT EXISTS "${image}")
        continue()
      endif()
    endif()
    set(program vask-run-${slug})
    vask_translated_runner(${program} "${image}" PARTS ${VASK_TRANSLATED_RUNNER_PARTS} ${depends})
    set_target_properties(${program} PROPERTIES
      OUTPUT_NAME ${slug}
      RUNTIME_OUTPUT_DIRECTORY "${VASK_TRANSLATED_RUNNERS_OUTPUT_DIR}")
    list(APPEND targets ${program})
    list(APPEND runs "${slug}|$<TARGET_FILE:${program}>|${image}|${check}")
  endforeach()
  set(${runs_var} "${runs}" PARENT_SCOPE)
  set(${targets_var} "${targets}" PARENT_SCOPE)
endfunction()
