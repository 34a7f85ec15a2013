// Fax pages as a multi-page Class F TIFF (the coded data stored as it is,
// not coded again) and the pages of such a TIFF decoded by libtiff.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fax_pages.h"

constexpr int FaxXResolution = 204;
constexpr int FaxNormalYResolution = 98;
constexpr int FaxFineYResolution = 196;

// One decoded page: rows of whole bytes, leftmost pixel in bit 0x80, 1 = black.
struct PageBitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  int RowBytes() const { return (width + 7) / 8; }
};

// An empty text on success, else what went wrong.
std::string WriteFaxTiff(const std::string& path, const FaxDocument& document);

struct DecodedPage {
  PageBitmap bitmap;
  int damagedLines = 0;  // lines the decoder had to repair
  int brokenAtLine = 0;  // 1-based line where the data gave out; 0 when whole
};
// Decodes every page of a TIFF written by WriteFaxTiff in order; stops early
// when onPage returns false. An empty text on success.
std::string DecodeFaxTiff(const std::string& path, const std::function<bool(const DecodedPage&)>& onPage);
