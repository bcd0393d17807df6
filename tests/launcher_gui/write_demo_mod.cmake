# Packs a small mod package for the demo cartridge: a ".gbamod" archive
# (ZIP) holding only its manifest, one feature, switched off by default.
#
#   cmake -DROM=<cartridge> -DID=<package id> -DNAME=<package name>
#         -DFEATURE=<feature id> -DFEATURE_NAME=<name> -DOUTPUT=<archive>
#         -P write_demo_mod.cmake
cmake_minimum_required(VERSION 3.20)

file(SHA1 "${ROM}" _sha1)
get_filename_component(_folder "${OUTPUT}" DIRECTORY)
set(_staging "${OUTPUT}.d")
file(REMOVE_RECURSE "${_staging}")
file(MAKE_DIRECTORY "${_staging}")
file(WRITE "${_staging}/manifest.toml" "format_version = 1
id = \"${ID}\"
version = \"1.0\"
name = \"${NAME}\"
author = \"Vask tests\"
description = \"A package of the launcher tests for the demo cartridge.\"

[[target]]
game_id = \"vask\"
rom_sha1 = \"${_sha1}\"

[[feature]]
id = \"${FEATURE}\"
name = \"${FEATURE_NAME}\"
group = \"Demo\"
default_enabled = false
")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip manifest.toml
                WORKING_DIRECTORY "${_staging}" RESULT_VARIABLE _result)
file(REMOVE_RECURSE "${_staging}")
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "could not pack ${OUTPUT}")
endif()
