/*
 * Works on T.4 coded pages bit by bit in file order, with the same EOL rule as EolScanner: more
 * than EolZeros zeros, then a one. LastWholeLine finds where a short page can be cut after a
 * complete line, and RepairedTail closes it there with a full RTC. PageEnds splits data at each
 * RTC through EolScanner, and TagOneDimensionalEols adds a tag bit after every EOL.
 */
#include "page_repair.h"

#include "eol_scan.h"

namespace {
constexpr uint16_t EolZeros = 10;  // a one after more zeros than this ends an EOL
constexpr uint16_t RtcEols = 6;
}  // namespace

LineCut LastWholeLine(std::span<const uint8_t> page, bool twoDimensional, std::size_t beforeLength) {
  LineCut best;
  uint16_t zeroRun = 0, consecutive = 0;
  bool tagPending = false, imageData = false;
  // Records a cut ending at this bit, with length index + 1 and the bits 0..bit as the mask: bit 3
  // gives (2 << 3) - 1 = 0x0F. It counts only after some image data and within beforeLength, so
  // leading EOLs never make a cut.
  auto eolEnds = [&](std::size_t index, int bit) {
    ++consecutive;
    std::size_t length = index + 1;
    if (imageData && length <= beforeLength) {
      best.found = true;
      best.length = length;
      best.lastByteMask = static_cast<uint8_t>((2u << bit) - 1);
      best.trailingEols = consecutive;
    }
  };
  for (std::size_t i = 0; i < page.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      bool one = (page[i] >> bit) & 1;
      // In 2D the EOL ends at its tag bit, whatever that bit's value.
      if (tagPending) {
        tagPending = false;
        zeroRun = 0;
        eolEnds(i, bit);
      } else if (!one) {
        if (zeroRun < UINT16_MAX) ++zeroRun;
      } else if (zeroRun > EolZeros) {
        zeroRun = 0;
        if (twoDimensional)
          tagPending = true;
        else
          eolEnds(i, bit);
      } else {
        // A one bit of a coded line: what follows it up to the next EOL is
        // a line of the image.
        zeroRun = 0;
        consecutive = 0;
        imageData = true;
      }
    }
  }
  return best;
}

std::vector<uint8_t> RepairedTail(std::span<const uint8_t> page, const LineCut& cut, bool twoDimensional) {
  std::vector<uint8_t> tail;
  if (!cut.found || cut.length == 0) return tail;
  tail.push_back(static_cast<uint8_t>(page[cut.length - 1] & cut.lastByteMask));
  // Fifteen zeros and a one (then the tag bit 1 in 2D): an EOL with fill.
  const uint8_t eolEnd = twoDimensional ? 0xC0 : 0x80;
  // Adds EOLs until there are six. A cut with trailingEols 1 gets five pairs, ten bytes; six or
  // more get none. Each pair puts more than EolZeros zeros before its one.
  for (uint16_t i = cut.trailingEols; i < RtcEols; ++i) {
    tail.push_back(0x00);
    tail.push_back(eolEnd);
  }
  return tail;
}

std::vector<std::size_t> PageEnds(std::span<const uint8_t> data, bool twoDimensional) {
  std::vector<std::size_t> ends;
  EolScanner scanner;
  for (std::size_t i = 0; i < data.size(); ++i) {
    scanner.ScanEolBits(data[i], twoDimensional);
    if (scanner.RtcSeen) {
      ends.push_back(i + 1);
      scanner.StartPage();
    }
  }
  return ends;
}

std::vector<uint8_t> TagOneDimensionalEols(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + data.size() / 8 + 1);
  uint8_t pending = 0;
  int filled = 0;
  auto put = [&](bool one) {
    if (one) pending = static_cast<uint8_t>(pending | (1u << filled));
    if (++filled == 8) {
      out.push_back(pending);
      pending = 0;
      filled = 0;
    }
  };
  uint16_t zeroRun = 0;
  for (uint8_t byte : data) {
    for (int bit = 0; bit < 8; ++bit) {
      bool one = (byte >> bit) & 1;
      put(one);
      if (!one) {
        if (zeroRun < UINT16_MAX) ++zeroRun;
        continue;
      }
      // Every EOL's one is followed by an extra one, the tag: eleven zeros and a one come out as
      // eleven zeros and two ones.
      if (zeroRun > EolZeros) put(true);
      zeroRun = 0;
    }
  }
  if (filled > 0) out.push_back(pending);
  return out;
}
