// A received or converted fax image file cut into its pages: each page's
// coded bits copied out to start on a byte boundary (file bit order, bit
// 0x01 first), with the scan lines its EOLs announce.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fax_file.h"

struct FaxPage {
  std::vector<uint8_t> data;  // from the page's leading EOL through its RTC
  int lines = 0;              // EOLs before the RTC: one per scan line
  bool complete = true;       // false: the data ended before the page's RTC
};

struct FaxDocument {
  FaxFileHeader header;
  bool fine = false, twoDimensional = false;
  int width = 1728;
  std::vector<FaxPage> pages;
};

// True when the bytes begin with the full magic of a QFX or ZFAX file.
bool LooksLikeFaxFile(std::span<const uint8_t> bytes);

enum class FaxReadStatus { Ok, NotFax, Short };
// Splits the file's page data at every RTC. Data after the last RTC that
// holds a scan line becomes a final page marked incomplete.
FaxReadStatus ReadFaxDocument(std::span<const uint8_t> file, FaxDocument& document);
