# Packs the example mod package from its manifest template in examples/:
# the version and one [[target]] per cartridge image go into the manifest,
# which is zipped alone into a ".gbamod" archive.
#
#   cmake -DTEMPLATE=<manifest.toml.in> -DVERSION=<text> -DBASE_ROM=<image>
#         -DEXPANDED_ROM=<image> -DOUTPUT=<archive> -P write_example_package.cmake
cmake_minimum_required(VERSION 3.20)

include("${CMAKE_CURRENT_LIST_DIR}/manifest_targets.cmake")
vask_manifest_targets(TARGETS "${BASE_ROM}" "${EXPANDED_ROM}")

set(_staging "${OUTPUT}.d")
file(REMOVE_RECURSE "${_staging}")
configure_file("${TEMPLATE}" "${_staging}/manifest.toml" @ONLY)
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip manifest.toml
                WORKING_DIRECTORY "${_staging}" RESULT_VARIABLE _result)
file(REMOVE_RECURSE "${_staging}")
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "could not pack ${OUTPUT}")
endif()
