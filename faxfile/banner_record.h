// The banner record: one page's banner line in the banner image file that
// the converter writes and the page sender reads in page order. Two marks
// (1Ah 1Ah), the 32-bit offset in the file one past the record, then the
// coded scan lines of the line.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t BannerRecordHeadSize = 6;
constexpr uint8_t BannerRecordMark = 0x1A;

using BannerRecordHeadBytes = std::array<uint8_t, BannerRecordHeadSize>;
// The head of a record that ends at end. A writer that does not know the
// end yet writes the head with 0 and writes it again once the record closes.
BannerRecordHeadBytes EncodeBannerRecordHead(uint32_t end);

struct BannerRecordHead {
  bool marked = false;  // both marks are there
  uint32_t end = 0;     // one past the record's last byte
  // A reader can follow the record from position in a file of fileSize
  // bytes: it is marked, and it ends past its head and within the file.
  bool Fits(uint64_t position, uint64_t fileSize) const {
    return marked && end > position + BannerRecordHeadSize && end <= fileSize;
  }
};
// The head at the start of bytes; fewer than six bytes are no head.
BannerRecordHead DecodeBannerRecordHead(std::span<const uint8_t> bytes);
