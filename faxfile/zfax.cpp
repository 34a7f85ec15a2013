#include "zfax.h"

#include <algorithm>

namespace {
constexpr std::array<uint8_t, 6> Magic = {'Z', 'y', 'X', 'E', 'L', 0};
}

uint16_t GetLe16(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t GetLe32(std::span<const uint8_t> bytes, std::size_t offset) {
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

ZfaxHeaderBytes EncodeZfaxHeader(const ZfaxHeader& header) {
  ZfaxHeaderBytes bytes{};
  std::copy(Magic.begin(), Magic.end(), bytes.begin());
  PutLe16(bytes, 6, header.version);
  PutLe16(bytes, 8, header.reserved);
  PutLe16(bytes, 10, header.pageWidth);
  PutLe16(bytes, 12, header.pageCount);
  PutLe16(bytes, 14, header.flags);
  return bytes;
}

bool DecodeZfaxHeader(std::span<const uint8_t> bytes, ZfaxHeader& header) {
  if (bytes.size() < ZfaxHeaderSize || !std::equal(Magic.begin(), Magic.end(), bytes.begin())) return false;
  header.version = GetLe16(bytes, 6);
  header.reserved = GetLe16(bytes, 8);
  header.pageWidth = GetLe16(bytes, 10);
  header.pageCount = GetLe16(bytes, 12);
  header.flags = GetLe16(bytes, 14);
  return true;
}
