/*
 * Rebuilds a target image by replaying a patch's actions over a source image. bpsApply checks the
 * patch's own CRC and the source's CRC before it decodes anything, then reads three header numbers
 * and runs actions until the footer, appending to a target sized in advance. PatchReader holds the
 * read position in the patch, while the output position and the two copy offsets live in bpsApply
 * and carry over from action to action. The result counts only once its length and CRC match.
 * bpsPutNumber writes the encoding that PatchReader::number reads, so the two must change
 * together.
 */
#include "bps_patch.h"

#include <cstring>
#include <optional>

#include "gba/digest.h"

namespace vask {

namespace {

// Unchecked: the caller guarantees four bytes from `at`. Each byte is widened before its shift so
// that the top one cannot reach a sign bit.
uint32_t readLe32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// Reads the patch body up to the footer.
class PatchReader {
 public:
  // The last 12 bytes are the footer. The patch must hold at least 16 bytes, which bpsApply checks
  // first, or the subtraction could wrap.
  explicit PatchReader(const std::vector<uint8_t>& patch)
      : patch_(patch), end_(patch.size() - 12) {}

  bool atEnd() const { return at_ >= end_; }
  size_t position() const { return at_; }
  size_t left() const { return end_ - at_; }
  // Does no check of its own: callers compare with left() first, because a position past the end
  // would make left() wrap.
  void skip(size_t bytes) { at_ += bytes; }
  const uint8_t* here() const { return patch_.data() + at_; }

  // A variable-length number; nothing when it runs into the footer or does
  // not fit in 64 bits.
  std::optional<uint64_t> number() {
    uint64_t value = 0;
    uint64_t shift = 1;
    while (true) {
      if (at_ >= end_) return std::nullopt;
      const uint8_t byte = patch_[at_++];
      const uint64_t digit = byte & 0x7F;
      // Tested by division, since the product itself could overflow.
      if (digit > (UINT64_MAX - value) / shift) return std::nullopt;
      value += digit * shift;
      if ((byte & 0x80) != 0) return value;
      if (shift > UINT64_MAX >> 7) return std::nullopt;
      shift <<= 7;
      if (value > UINT64_MAX - shift) return std::nullopt;
      // Each continuation adds the next place value, so no number has two encodings. Bytes 00 81
      // give 0, then 128 for continuing, then 1 * 128, which is 256.
      value += shift;
    }
  }

 private:
  const std::vector<uint8_t>& patch_;
  size_t end_;
  size_t at_ = 4;
};

bool fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// A signed relative offset: bit 0 the sign, the rest the magnitude, added
// to `offset`; false when the result is negative or leaves 64 bits.
bool moveOffset(uint64_t encoded, uint64_t* offset) {
  // For example, 7 is magnitude 3 with the sign bit set, a move back by 3.
  const uint64_t magnitude = encoded >> 1;
  if ((encoded & 1) != 0) {
    if (magnitude > *offset) return false;
    *offset -= magnitude;
    return true;
  }
  if (magnitude > UINT64_MAX - *offset) return false;
  *offset += magnitude;
  return true;
}

}  // namespace

void bpsPutNumber(std::vector<uint8_t>& out, uint64_t value) {
  while (true) {
    const auto digit = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value == 0) {
      out.push_back(static_cast<uint8_t>(0x80 | digit));
      return;
    }
    out.push_back(digit);
    // Undoes the place value the reader adds per continuation: 256 emits 00, leaves 2, drops to 1
    // and ends with 81.
    --value;
  }
}

void bpsPutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool bpsApply(const std::vector<uint8_t>& source, const std::vector<uint8_t>& patch,
              std::vector<uint8_t>& target, std::string* error) {
  const size_t size = patch.size();
  // 16 bytes are the 4-byte mark plus the footer, the least that the fixed reads below need.
  if (size < 16 || std::memcmp(patch.data(), "BPS1", 4) != 0) {
    return fail(error, "not a BPS patch");
  }
  if (gba::crc32(patch.data(), size - 4) != readLe32(patch, size - 4)) {
    return fail(error, "the patch is damaged");
  }
  if (gba::crc32(source.data(), source.size()) != readLe32(patch, size - 12)) {
    return fail(error, "the ROM is not the one this patch is for");
  }
  PatchReader reader(patch);
  const auto sourceSize = reader.number();
  const auto targetSize = reader.number();
  const auto metadataSize = reader.number();
  if (!sourceSize || !targetSize || !metadataSize) return fail(error, "bad patch header");
  if (*sourceSize != source.size()) return fail(error, "the ROM is not the one this patch is for");
  if (*targetSize > kBpsMaxTarget || *metadataSize > reader.left()) {
    return fail(error, "bad patch header");
  }
  reader.skip(static_cast<size_t>(*metadataSize));

  const auto targetBytes = static_cast<size_t>(*targetSize);
  // Clears the target before the source is read, so the two must be different vectors.
  target.assign(targetBytes, 0);
  size_t output = 0;
  uint64_t sourceOffset = 0;
  uint64_t targetOffset = 0;
  while (!reader.atEnd()) {
    const auto action = reader.number();
    if (!action) return fail(error, "bad patch action");
    // The low two bits pick the action and the rest is the length less one: 13 is action 1 with
    // length 4.
    const uint64_t length = (*action >> 2) + 1;
    // `output` never exceeds the target size, so this subtraction cannot wrap, and the check
    // covers the writes of all four actions.
    if (length > targetBytes - output) {
      return fail(error, "the patch writes past the ROM");
    }
    const auto run = static_cast<size_t>(length);
    switch (*action & 3) {
      case 0:  // SourceRead
        if (source.size() < output || source.size() - output < run) {
          return fail(error, "the patch reads past the ROM");
        }
        std::memcpy(target.data() + output, source.data() + output, run);
        break;
      case 1:  // TargetRead
        if (reader.left() < run) return fail(error, "the patch is truncated");
        std::memcpy(target.data() + output, reader.here(), run);
        reader.skip(run);
        break;
      case 2: {  // SourceCopy
        const auto offset = reader.number();
        if (!offset) return fail(error, "bad patch action");
        if (!moveOffset(*offset, &sourceOffset)) return fail(error, "bad patch copy");
        for (size_t i = 0; i < run; ++i) {
          if (sourceOffset >= source.size()) return fail(error, "the patch reads past the ROM");
          target[output + i] = source[static_cast<size_t>(sourceOffset++)];
        }
        break;
      }
      default: {  // TargetCopy: earlier output, overlapping runs repeat bytes
        const auto offset = reader.number();
        if (!offset) return fail(error, "bad patch action");
        // Starting below `output` is enough: both positions advance together, so each byte read
        // has already been written.
        if (!moveOffset(*offset, &targetOffset) || targetOffset >= output) {
          return fail(error, "bad patch copy");
        }
        for (size_t i = 0; i < run; ++i) {
          target[output + i] = target[static_cast<size_t>(targetOffset++)];
        }
        break;
      }
    }
    output += run;
  }
  if (output != targetBytes) return fail(error, "the patch ends early");
  if (gba::crc32(target.data(), target.size()) != readLe32(patch, size - 8)) {
    return fail(error, "the patched ROM is wrong");
  }
  return true;
}

}  // namespace vask
