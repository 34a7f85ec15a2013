/*
 * Reads and writes 16- and 32-bit little-endian values at a byte offset; the 32-bit forms are
 * built from two 16-bit halves, low half first.
 */
#include "bytes.h"

uint16_t GetLe16(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t GetLe32(std::span<const uint8_t> bytes, std::size_t offset) {
  // Example: bytes 78 56 34 12 read as 0x12345678; nothing checks bounds, so offset + 4 must lie
  // within the span.
  return static_cast<uint32_t>(GetLe16(bytes, offset)) | static_cast<uint32_t>(GetLe16(bytes, offset + 2)) << 16;
}

void PutLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  PutLe16(bytes, offset, static_cast<uint16_t>(value));
  PutLe16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}
