/*
 * Rebuilds a ROM image by applying an IPS, IPS32 or BPS patch to a source buffer held in memory.
 * The patch's leading bytes choose the path: IPS records are laid over a growing copy of the
 * source, while BPS actions fill a buffer whose size the patch declares. Both paths check lengths
 * before touching memory and set the out parameters only on success, so a failed call leaves them
 * unchanged. The resulting buffer comes from malloc and passes to the caller, who must free it.
 */
#include "core/launcher_patches.h"

#include <cstdlib>
#include <cstring>

#include "core/launcher_digests.h"

namespace {

bool starts(const uint8_t* p, size_t n, const char* magic) {
  const size_t m = std::strlen(magic);
  return n >= m && std::memcmp(p, magic, m) == 0;
}

// Reads big-endian, as IPS stores its numbers: 01 02 03 with `bytes` 3 gives 0x010203. More than 4
// bytes would shift the first ones out of the result.
uint32_t be(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The output image of an IPS patch as it grows.
struct Growing {
  // Owned by this struct. Bytes from `length` up to `capacity` are uninitialised until `reserve`
  // takes them in.
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;

  ~Growing() { std::free(data); }

  // Makes [at, at + size) writable, zero-filling any gap past the current end.
  bool reserve(size_t at, size_t size) {
    // Testing `size` first keeps the subtraction from wrapping, and subtracting avoids an `at +
    // size` that could overflow.
    if (size > kRomPatchOutputLimit || at > kRomPatchOutputLimit - size) return false;
    const size_t end = at + size;
    if (end > capacity) {
      // Doubling needs a nonzero starting capacity, or the loop would never end; `ips_apply`
      // starts an empty source at 4096.
      size_t grown = capacity;
      while (grown < end) grown = grown > kRomPatchOutputLimit / 2 ? end : grown * 2;
      // The result goes to a separate pointer because a failed realloc leaves the old block
      // allocated, and the destructor still has to free it.
      auto* bigger = static_cast<uint8_t*>(std::realloc(data, grown));
      if (bigger == nullptr) return false;
      data = bigger;
      capacity = grown;
    }
    if (end > length) {
      if (at > length) std::memset(data + length, 0, at - length);
      length = end;
    }
    return true;
  }
};

}  // namespace

// Returns 1 for "PATCH", 2 for "IPS32", 3 for "BPS1" and 0 otherwise. Only the header is examined,
// so a nonzero result does not mean the patch will apply.
extern "C" int ips_detect_format(const uint8_t* patch, size_t length) {
  if (patch == nullptr || length < 4) return 0;
  if (length >= 5 && starts(patch, length, "PATCH")) return 1;
  if (length >= 5 && starts(patch, length, "IPS32")) return 2;
  if (starts(patch, length, "BPS1")) return 3;
  return 0;
}

extern "C" bool ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch,
                          size_t patch_length, uint8_t** out, size_t* out_length) {
  if (out == nullptr || out_length == nullptr || patch == nullptr || patch_length <= 4) return false;
  if (source == nullptr && source_length != 0) return false;
  const bool wide = starts(patch, patch_length, "IPS32");
  if (!wide && !starts(patch, patch_length, "PATCH")) return false;
  const int width = wide ? 4 : 3;
  const char* marker = wide ? "EEOF" : "EOF";
  // The smallest patch is the 5-byte header plus the end marker: 8 bytes, or 9 for IPS32.
  if (patch_length < (wide ? 9u : 8u) || source_length > kRomPatchOutputLimit) return false;

  Growing image;
  image.capacity = source_length == 0 ? 4096 : source_length;
  image.data = static_cast<uint8_t*>(std::malloc(image.capacity));
  if (image.data == nullptr) return false;
  if (source_length > 0) std::memcpy(image.data, source, source_length);
  image.length = source_length;

  size_t at = 5;
  while (true) {
    // A patch ends with its marker; one cut at a record boundary is refused
    // rather than applied in part.
    const size_t left = patch_length - at;
    if (left < static_cast<size_t>(width)) return false;
    // The marker is tested before the offset is decoded, so a record whose offset bytes spell the
    // marker ends the patch. Bytes after the marker are not read.
    if (std::memcmp(patch + at, marker, width) == 0) break;
    const size_t offset = be(patch + at, width);
    at += width;
    if (patch_length - at < 2) return false;
    const size_t size = be(patch + at, 2);
    at += 2;
    if (size > 0) {
      // `reserve` may move the buffer, so `image.data` must be read again after it.
      if (patch_length - at < size || !image.reserve(offset, size)) return false;
      std::memcpy(image.data + offset, patch + at, size);
      at += size;
    } else {
      // Size 0 marks a run: a 2-byte count, then the fill byte. 00 05 FF writes five bytes of
      // 0xFF.
      if (patch_length - at < 3) return false;
      const size_t count = be(patch + at, 2);
      const uint8_t fill = patch[at + 2];
      at += 3;
      if (!image.reserve(offset, count)) return false;
      std::memset(image.data + offset, fill, count);
    }
  }
  *out = image.data;
  *out_length = image.length;
  // Clearing the pointer stops the destructor from freeing the buffer just handed to the caller.
  image.data = nullptr;
  return true;
}

// Decodes seven bits per byte, lowest group first, with the high bit marking the last byte. Each
// continuation also adds the new weight, so no value has two encodings: FF is 127 and 00 80 is 128
// (0 + 128 + 0 * 128). `position` and `value` change only on success.
extern "C" bool bps_read_number(const uint8_t* patch, size_t limit, size_t* position,
                                uint64_t* value) {
  if (patch == nullptr || position == nullptr || value == nullptr) return false;
  uint64_t v = 0;
  uint64_t weight = 1;
  size_t at = *position;
  for (int i = 0; i < 10; ++i) {
    if (at >= limit) return false;
    const uint8_t byte = patch[at++];
    // By the tenth byte the weight is 2^63 and `v` already exceeds that, so any data bit here
    // would overflow.
    if (i == 9 && byte != 0x80) return false;
    uint64_t add = 0;
    if (__builtin_mul_overflow(uint64_t{byte & 0x7Fu}, weight, &add) ||
        __builtin_add_overflow(v, add, &v))
      return false;
    if (byte & 0x80) {
      *position = at;
      *value = v;
      return true;
    }
    if (i < 9) {
      if (__builtin_mul_overflow(weight, uint64_t{128}, &weight) ||
          __builtin_add_overflow(v, weight, &v))
        return false;
    }
  }
  return false;
}

extern "C" bool bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch,
                          size_t patch_length, uint8_t** out, size_t* out_length) {
  // 19 bytes is the minimum: the magic, three one-byte numbers and the 12-byte footer.
  if (out == nullptr || out_length == nullptr || patch == nullptr || patch_length <= 18) return false;
  if (source == nullptr && source_length != 0) return false;
  if (!starts(patch, patch_length, "BPS1")) return false;
  // The footer holds three little-endian CRC32 values: source, target, then the patch without its
  // last four bytes.
  const uint8_t* footer = patch + patch_length - 12;
  if (le32(footer + 8) != tarselui_crc32_compute(patch, patch_length - 4)) return false;
  if (le32(footer) != tarselui_crc32_compute(source, source_length)) return false;

  const size_t limit = patch_length - 12;
  size_t at = 4;
  uint64_t source_size = 0, target_size = 0, metadata = 0;
  if (!bps_read_number(patch, limit, &at, &source_size) ||
      !bps_read_number(patch, limit, &at, &target_size) ||
      !bps_read_number(patch, limit, &at, &metadata))
    return false;
  if (source_size != source_length || metadata > limit - at) return false;
  if (target_size > kRomPatchOutputLimit) return false;
  at += metadata;

  const size_t target_length = static_cast<size_t>(target_size);
  // malloc(0) may return null, which would look like a failed allocation for an empty target.
  auto* target = static_cast<uint8_t*>(std::malloc(target_length == 0 ? 1 : target_length));
  if (target == nullptr) return false;
  const auto refuse = [&] {
    std::free(target);
    return false;
  };

  size_t written = 0;
  int64_t source_pos = 0, target_pos = 0;
  while (written < target_length) {
    uint64_t action = 0;
    if (!bps_read_number(patch, limit, &at, &action)) return refuse();
    // The low two bits select the action and the rest is the length minus one: 13 is action 1 with
    // length 4.
    const uint64_t length = (action >> 2) + 1;
    if (length > target_length - written) return refuse();
    const size_t n = static_cast<size_t>(length);
    switch (action & 3) {
      case 0:  // source read
        // Source read copies from the same position as the output and leaves `source_pos` alone.
        if (written > source_length || n > source_length - written) return refuse();
        std::memcpy(target + written, source + written, n);
        break;
      case 1:  // target read
        if (n > limit - at) return refuse();
        std::memcpy(target + written, patch + at, n);
        at += n;
        break;
      default: {  // source copy, target copy
        uint64_t offset = 0;
        if (!bps_read_number(patch, limit, &at, &offset)) return refuse();
        const uint64_t distance = offset >> 1;
        if (distance > static_cast<uint64_t>(INT64_MAX)) return refuse();
        // Each copy kind keeps its own cursor across actions, and the reference updates it in
        // place. The offset is relative, with its low bit as the sign: 7 moves the cursor back by
        // 3.
        int64_t& pos = (action & 3) == 2 ? source_pos : target_pos;
        const int64_t delta = (offset & 1) ? -static_cast<int64_t>(distance) : static_cast<int64_t>(distance);
        if (__builtin_add_overflow(pos, delta, &pos)) return refuse();
        if ((action & 3) == 2) {
          if (pos < 0 || static_cast<uint64_t>(pos) > source_length ||
              n > source_length - static_cast<size_t>(pos))
            return refuse();
          std::memcpy(target + written, source + pos, n);
        } else {
          if (pos < 0 || static_cast<uint64_t>(pos) >= written) return refuse();
          // The ranges may overlap, so bytes go forward one at a time and can reread what this
          // loop just wrote. With `written` 1, `pos` 0 and `n` 4, the first byte is repeated four
          // times; memcpy would be undefined here.
          for (size_t i = 0; i < n; ++i) target[written + i] = target[static_cast<size_t>(pos) + i];
        }
        pos += static_cast<int64_t>(n);
        break;
      }
    }
    written += n;
  }
  // The actions must end exactly at the footer, so leftover patch data is refused even when the
  // target is full.
  if (at != limit || le32(footer + 4) != tarselui_crc32_compute(target, target_length)) return refuse();
  *out = target;
  *out_length = target_length;
  return true;
}

// Anything without the BPS header goes to `ips_apply`, which refuses a null patch or an unknown
// header.
extern "C" bool rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch,
                                size_t patch_length, uint8_t** out, size_t* out_length) {
  if (patch != nullptr && patch_length >= 4 && starts(patch, patch_length, "BPS1") &&
      !(patch_length > 4 && (starts(patch, patch_length, "PATCH") || starts(patch, patch_length, "IPS32"))))
    return bps_apply(source, source_length, patch, patch_length, out, out_length);
  return ips_apply(source, source_length, patch, patch_length, out, out_length);
}
