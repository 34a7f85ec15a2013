/*
 * Lays out the QFX header as little-endian fields after the eight-byte magic, then the page offset
 * table from byte 32 at four bytes an entry. 32 + 376 × 4 = 1536, so the table runs exactly to the
 * end of the header.
 */
#include "qfx.h"

#include <algorithm>

#include "bytes.h"

namespace {
constexpr std::array<uint8_t, 8> Magic = {'Q', 'L', 'I', 'I', 'F', 'A', 'X', ' '};
constexpr std::size_t TableOffset = 32;
}  // namespace

QfxHeaderBytes EncodeQfxHeader(const QfxHeader& header) {
  QfxHeaderBytes bytes{};
  std::copy(Magic.begin(), Magic.end(), bytes.begin());
  PutLe16(bytes, 8, header.pageCount);
  PutLe16(bytes, 10, header.lastPageLines);
  PutLe32(bytes, 12, header.totalLines);
  PutLe16(bytes, 16, header.resolution);
  PutLe16(bytes, 18, 1);
  for (std::size_t i = 0; i < QfxTableEntries; ++i) PutLe32(bytes, TableOffset + 4 * i, header.offsets[i]);
  return bytes;
}

bool HasQfxMagic(std::span<const uint8_t> bytes) {
  return bytes.size() >= Magic.size() && std::equal(Magic.begin(), Magic.end(), bytes.begin());
}

QfxHeader QfxHeaderFields(std::span<const uint8_t> bytes) {
  QfxHeader header;
  header.pageCount = GetLe16(bytes, 8);
  header.lastPageLines = GetLe16(bytes, 10);
  header.totalLines = GetLe32(bytes, 12);
  header.resolution = GetLe16(bytes, 16);
  for (std::size_t i = 0; i < QfxTableEntries; ++i) header.offsets[i] = GetLe32(bytes, TableOffset + 4 * i);
  return header;
}

bool DecodeQfxHeader(std::span<const uint8_t> bytes, QfxHeader& header) {
  if (bytes.size() < QfxHeaderSize || !HasQfxMagic(bytes)) return false;
  header = QfxHeaderFields(bytes);
  return true;
}

bool QfxRecordPage(QfxHeader& header, uint16_t page, uint16_t pageLines, uint32_t totalLines, uint32_t fileSize) {
  // The counts are stored before the range check, so a page past the table still updates pageCount
  // and both line counts.
  header.pageCount = page;
  header.lastPageLines = pageLines;
  header.totalLines = totalLines;
  // Page 0 is refused, since its entry would overwrite entry 0, where page 1 starts.
  if (page == 0 || page > QfxMaxIndexedPages) return false;
  header.offsets[page] = fileSize;
  return true;
}
