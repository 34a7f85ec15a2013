#include "page_finder.h"

#include <algorithm>

PageFinder::PageFinder(EolScanner& scanner, bool twoDimensional, uint32_t start)
    : scan_(scanner), twoDimensional_(twoDimensional), position_(start), pageStart_(start), dataEnd_(start) {}

std::size_t PageFinder::ScanToPageEnd(std::span<const uint8_t> bytes, bool& ended) {
  ended = false;
  std::size_t at = 0;
  // Only a byte in which an EOL ended needs a look: the scanner runs to the
  // next one in a tight loop.
  while (at < bytes.size() && !ended) {
    bool eol;
    std::size_t scanned = scan_.ScanToEol(bytes.data() + at, bytes.size() - at, twoDimensional_, eol);
    at += scanned;
    position_ += static_cast<uint32_t>(scanned);
    if (!eol) continue;
    if (scan_.EolBit >= 0 && scan_.ConsecutiveEols == 1) {
      // The first EOL of a run, perhaps of the RTC: the page data ends with
      // the last one bit before its zeros.
      const int64_t pageStartBit = static_cast<int64_t>(pageStart_) * 8;
      int64_t eolBit = (static_cast<int64_t>(position_) - 1) * 8 + scan_.EolBit;
      int64_t lastOne = eolBit - scan_.ZerosBeforeEol - 1;
      if (lastOne < pageStartBit) {
        // No data bit of this page before the EOLs.
        dataEnd_ = pageStart_;
        dataEndMask_ = 0xFF;
      } else {
        dataEnd_ = static_cast<uint32_t>(lastOne / 8 + 1);
        dataEndMask_ = static_cast<uint8_t>((2u << (lastOne % 8)) - 1);
      }
    }
    if (scan_.RtcSeen) {
      page_ = {pageStart_, dataEnd_, dataEndMask_};
      pageStart_ = position_;
      scan_.PageLines = 0;
      scan_.RtcSeen = false;
      ended = true;
    }
  }
  return at;
}
