/*
 * Lays out the 16-byte ZFAX header: the six-byte magic, whose last byte is zero, then five
 * little-endian words at offsets 6, 8, 10, 12 and 14. ZfaxHeaderFields reads the words without
 * looking at the magic, while DecodeZfaxHeader checks length and magic first.
 */
#include "zfax.h"

#include <algorithm>

#include "bytes.h"

namespace {
constexpr std::array<uint8_t, 6> Magic = {'Z', 'y', 'X', 'E', 'L', 0};
}

ZfaxHeaderBytes EncodeZfaxHeader(const ZfaxHeader& header) {
  ZfaxHeaderBytes bytes{};
  std::copy(Magic.begin(), Magic.end(), bytes.begin());
  PutLe16(bytes, 6, header.version);
  PutLe16(bytes, 8, header.reserved);
  PutLe16(bytes, 10, header.pageWidth);
  PutLe16(bytes, 12, header.pageCount);
  // The flags word is written as given; ZfaxFlags builds it from resolution and coding.
  PutLe16(bytes, 14, header.flags);
  return bytes;
}

bool HasZfaxMagic(std::span<const uint8_t> bytes) {
  return bytes.size() >= Magic.size() && std::equal(Magic.begin(), Magic.end(), bytes.begin());
}

ZfaxHeader ZfaxHeaderFields(std::span<const uint8_t> bytes) {
  ZfaxHeader header;
  header.version = GetLe16(bytes, 6);
  header.reserved = GetLe16(bytes, 8);
  header.pageWidth = GetLe16(bytes, 10);
  header.pageCount = GetLe16(bytes, 12);
  header.flags = GetLe16(bytes, 14);
  return header;
}

bool DecodeZfaxHeader(std::span<const uint8_t> bytes, ZfaxHeader& header) {
  if (bytes.size() < ZfaxHeaderSize || !HasZfaxMagic(bytes)) return false;
  header = ZfaxHeaderFields(bytes);
  return true;
}
