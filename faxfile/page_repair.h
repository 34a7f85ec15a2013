// Pages cut short: where their coded data can end so that it holds only
// whole lines, and the RTC that then closes them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The end of the last whole coded line of a page (file bit order, bit 0x01
// first): the line's EOL (in 2D with its tag bit) is the last thing kept.
struct LineCut {
  bool found = false;        // an EOL after image data: the page has whole lines
  std::size_t length = 0;    // bytes kept; the last of them only in part
  uint8_t lastByteMask = 0;  // the bits of the last kept byte that are kept
  uint16_t trailingEols = 0; // EOLs with no data between them up to the cut
};
// The cut after the last EOL of page that follows image data, or with
// beforeLength the last such cut whose bytes end at or before it.
LineCut LastWholeLine(std::span<const uint8_t> page, bool twoDimensional, std::size_t beforeLength = SIZE_MAX);

// The bytes that replace the page's tail from the cut on: the last kept byte
// with the bits after the EOL cleared (they become fill), then the EOLs that
// make the RTC whole.
std::vector<uint8_t> RepairedTail(std::span<const uint8_t> page, const LineCut& cut, bool twoDimensional);

// Where each page of coded data ends: the byte after the one that completes
// its RTC. Data after the last of them belongs to an unfinished page.
std::vector<std::size_t> PageEnds(std::span<const uint8_t> data, bool twoDimensional);

// One-dimensional coded data made readable as two-dimensional (modified
// READ) data: each EOL gets the tag bit 1 that says a one-dimensional line
// follows. The last byte is filled with zeros.
std::vector<uint8_t> TagOneDimensionalEols(std::span<const uint8_t> data);
