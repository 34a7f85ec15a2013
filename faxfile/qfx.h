// The QFX fax image file header: magic, page and scan-line counts,
// resolution and a table of page offsets; page data follows at 1536.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t QfxHeaderSize = 1536;
// The table has one entry for the start of page 1 and one for the end of
// every page, so it indexes at most this many pages.
constexpr std::size_t QfxTableEntries = 376;
constexpr uint16_t QfxMaxIndexedPages = QfxTableEntries - 1;
constexpr uint16_t QfxFine = 1;    // resolution word: 196 lines per inch
constexpr uint16_t QfxNormal = 2;  // 98 lines per inch

struct QfxHeader {
  uint16_t pageCount = 1;        // offset 8
  uint16_t lastPageLines = 0;    // offset 10: scan lines of the latest page
  uint32_t totalLines = 0;       // offset 12: scan lines of all pages
  uint16_t resolution = QfxNormal;  // offset 16
  // Entry 0 is where page 1 starts; entry n is the file size once page n was stored.
  std::array<uint32_t, QfxTableEntries> offsets{};
  QfxHeader() { offsets[0] = QfxHeaderSize; }
};

using QfxHeaderBytes = std::array<uint8_t, QfxHeaderSize>;
QfxHeaderBytes EncodeQfxHeader(const QfxHeader& header);
// False when there are fewer than 1536 bytes or the magic is not there.
bool DecodeQfxHeader(std::span<const uint8_t> bytes, QfxHeader& header);
// True when bytes begin with the magic.
bool HasQfxMagic(std::span<const uint8_t> bytes);
// The fields whatever the magic says, for a reader that knows the format
// already; bytes holds at least QfxHeaderSize bytes.
QfxHeader QfxHeaderFields(std::span<const uint8_t> bytes);

// Records that page (1-based) ended at fileSize. False when the table has
// no entry for it; the counts are updated either way.
bool QfxRecordPage(QfxHeader& header, uint16_t page, uint16_t pageLines, uint32_t totalLines, uint32_t fileSize);
