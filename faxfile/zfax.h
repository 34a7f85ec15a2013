// The ZFAX fax image file header.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// 16 bytes: "ZyXEL", 0, word 2, word 0, width, pages, flags; page data follows.
constexpr std::size_t ZfaxHeaderSize = 16;
constexpr uint16_t ZfaxFine = 1;             // 196 lines per inch
constexpr uint16_t ZfaxTwoDimensional = 2;   // modified READ coding
constexpr uint16_t ZfaxStandardWidth = 1728;

struct ZfaxHeader {
  uint16_t version = 2;    // offset 6
  uint16_t reserved = 0;   // offset 8
  uint16_t pageWidth = ZfaxStandardWidth;
  uint16_t pageCount = 0;  // offset 12
  uint16_t flags = 0;      // offset 14
};

using ZfaxHeaderBytes = std::array<uint8_t, ZfaxHeaderSize>;
ZfaxHeaderBytes EncodeZfaxHeader(const ZfaxHeader& header);
// False when there are fewer than 16 bytes or the magic is not there.
bool DecodeZfaxHeader(std::span<const uint8_t> bytes, ZfaxHeader& header);
// True when bytes begin with the magic.
bool HasZfaxMagic(std::span<const uint8_t> bytes);
// The fields whatever the magic says, for a reader that knows the format
// already; bytes holds at least ZfaxHeaderSize bytes.
ZfaxHeader ZfaxHeaderFields(std::span<const uint8_t> bytes);
// The flags word of a file of that resolution and coding.
constexpr uint16_t ZfaxFlags(bool fine, bool twoDimensional) {
  return static_cast<uint16_t>((fine ? ZfaxFine : 0) | (twoDimensional ? ZfaxTwoDimensional : 0));
}
