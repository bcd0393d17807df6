// vask_bps: makes the expanded edition's patch and applies it at build time.
//
//   vask_bps make <source image> <target image> <patch>
//   vask_bps apply <source image> <patch> <target image>
//
// "make" writes a plain BPS patch (runs of bytes equal at the same offset
// are read from the source, the others are carried in the patch); "apply"
// uses the programs' own patcher. Exit code 0, or 1 with a message.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bps_patch.h"
#include "gba/digest.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool readFile(const char* path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool writeFile(const char* path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

Bytes makePatch(const Bytes& source, const Bytes& target) {
  Bytes patch = {'B', 'P', 'S', '1'};
  vask::bpsPutNumber(patch, source.size());
  vask::bpsPutNumber(patch, target.size());
  vask::bpsPutNumber(patch, 0);
  size_t at = 0;
  while (at < target.size()) {
    const auto same = [&](size_t i) { return i < source.size() && source[i] == target[i]; };
    size_t end = at;
    const bool fromSource = same(at);
    while (end < target.size() && same(end) == fromSource) ++end;
    vask::bpsPutNumber(patch, ((end - at - 1) << 2) | (fromSource ? 0 : 1));
    if (!fromSource) patch.insert(patch.end(), target.begin() + at, target.begin() + end);
    at = end;
  }
  vask::bpsPutLe32(patch, gba::crc32(source.data(), source.size()));
  vask::bpsPutLe32(patch, gba::crc32(target.data(), target.size()));
  vask::bpsPutLe32(patch, gba::crc32(patch.data(), patch.size()));
  return patch;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vask_bps: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "apply") != 0)) {
    return fail("usage: vask_bps make <source> <target> <patch> | apply <source> <patch> <target>");
  }
  Bytes source, second;
  if (!readFile(argv[2], &source)) return fail(std::string("cannot read ") + argv[2]);
  if (!readFile(argv[3], &second)) return fail(std::string("cannot read ") + argv[3]);
  Bytes result;
  if (std::strcmp(argv[1], "make") == 0) {
    result = makePatch(source, second);
  } else {
    std::string error;
    if (!vask::bpsApply(source, second, result, &error)) return fail(argv[3] + (": " + error));
  }
  if (!writeFile(argv[4], result)) return fail(std::string("cannot write ") + argv[4]);
  return 0;
}
