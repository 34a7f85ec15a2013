// The pages of a fax file's coded data as the sender cuts them, found in
// blocks as the file is read. A page begins right after the byte in which
// the previous page's RTC ended (what comes before its first EOL goes out
// as fill); its data ends with the last one bit in front of the run of
// EOLs that ends it, since a sender's trailer gives back the zeros and EOLs
// after it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "eol_scan.h"

struct PageBounds {
  uint32_t start = 0;          // offset in the file of the page's first byte
  uint32_t dataEnd = 0;        // one past the last byte holding page data
  uint8_t dataEndMask = 0xFF;  // the bits of the byte before dataEnd that are page data
};

class PageFinder {
 public:
  // The scanner is the caller's, which sees the line counts grow; the data
  // starts at offset start of the file.
  PageFinder(EolScanner& scanner, bool twoDimensional, uint32_t start);
  // Scans the file's next bytes up to and including the byte in which a
  // page's RTC ended (ended then true; Page() is that page) and returns how
  // many it took: all of them when no RTC ended.
  std::size_t ScanToPageEnd(std::span<const uint8_t> bytes, bool& ended);
  // The page whose RTC ended last.
  const PageBounds& Page() const { return page_; }
  // Where the page in progress begins.
  uint32_t NextPageStart() const { return pageStart_; }
  // The file offset after everything scanned.
  uint32_t Position() const { return position_; }

 private:
  EolScanner& scan_;
  bool twoDimensional_;
  uint32_t position_;
  uint32_t pageStart_;  // of the page in progress
  PageBounds page_;
  // Where the data of the last line before a run of EOLs ends: one past its
  // byte and the bits of that byte that belong to it.
  uint32_t dataEnd_;
  uint8_t dataEndMask_ = 0xFF;
};
