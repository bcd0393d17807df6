# Writes the earlier game's expected digest and game code as a source file:
# SHA1 when set, else the digest of IMAGE (the project's own earlier-game
# image).
#   cmake -DOUTPUT=... -DIMAGE=... -DSHA1=... -DCODE=... -P write_amber_gate_expected.cmake
if(SHA1)
  string(TOLOWER "${SHA1}" _sha1)
else()
  file(SHA1 "${IMAGE}" _sha1)
endif()
if(NOT _sha1 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VASK_AMBER_GATE_SHA1 must be 40 hexadecimal digits")
endif()
string(LENGTH "${_sha1}" _length)
if(NOT _length EQUAL 40)
  message(FATAL_ERROR "VASK_AMBER_GATE_SHA1 must be 40 hexadecimal digits")
endif()
file(WRITE "${OUTPUT}" "// Made by the build from its earlier-game settings.
#include \"amber_gate.h\"

namespace vask {

const char* amberGateBuildSha1() {
  return \"${_sha1}\";
}

const char* amberGateBuildCode() {
  return \"${CODE}\";
}

}  // namespace vask
")
