// The launcher's digests (CRC-32, SHA-1, SHA-256) and the empty memory-card
// image writer. The game file, patches and patched copies are identified by
// these; the memory-card writer serves "new memory card".
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
uint32_t tarselui_crc32_compute(const void* bytes, size_t length);
void tarselui_sha1_compute(const void* bytes, size_t length, uint8_t out[20]);
void tarselui_sha1_hex(const uint8_t digest[20], char out[41]);
void tarselui_sha256_compute(const void* bytes, size_t length, uint8_t out[32]);
// 0 on success, -1 on failure (nothing is left behind on failure).
int tarselui_memcard_format_file(const char* path);
}
