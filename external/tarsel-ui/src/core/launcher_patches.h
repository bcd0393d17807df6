// Cartridge patches in the IPS, IPS32 and BPS formats, applied in memory.
//
// Each applier takes the source image and the patch as byte ranges and, on
// success, hands back a new buffer from malloc (the caller frees it) and its
// length; on any failure it returns false and leaves both outputs untouched.
// Patches come from players, so every offset and size is checked before it
// is used and no output larger than kRomPatchOutputLimit is ever allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest patched image (input or output) the launcher handles.
inline constexpr size_t kRomPatchOutputLimit = size_t{256} << 20;

extern "C" {
// 0 unknown, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t* patch, size_t length);
bool ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch,
               size_t patch_length, uint8_t** out, size_t* out_length);
bool bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch,
               size_t patch_length, uint8_t** out, size_t* out_length);
// Reads one BPS number at *position (below `limit`), moving past it.
bool bps_read_number(const uint8_t* patch, size_t limit, size_t* position, uint64_t* value);
bool rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch,
                     size_t patch_length, uint8_t** out, size_t* out_length);
}
