// The pages of coded data a modem passed on for a received fax, as tarno
// stored them after its file header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Each page of received coded data (file bit order), from its leading EOL
// to the end of the data: the decoder stops at the page's RTC. What the
// modem passes on between pages (fill after the RTC, noise before the next
// EOL) is no part of a page.
inline std::vector<std::vector<uint8_t>> PagesOf(const std::vector<uint8_t>& data) {
  auto bit = [&](std::size_t i) { return (data[i / 8] >> (i % 8)) & 1; };
  std::vector<std::size_t> starts = {0};
  int zeros = 0, eolRun = 0;
  bool pageEnded = false;  // an RTC was seen; the next EOL leads a new page
  for (std::size_t i = 0; i < data.size() * 8; ++i) {
    if (!bit(i)) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) {
      if (pageEnded) {
        starts.push_back(i - 11);
        pageEnded = false;
      }
      if (++eolRun == 6) pageEnded = true;
    } else {
      eolRun = 0;
    }
    zeros = 0;
  }
  std::vector<std::vector<uint8_t>> pages;
  for (std::size_t start : starts) {
    std::vector<uint8_t> page((data.size() * 8 - start + 7) / 8, 0);
    for (std::size_t i = start; i < data.size() * 8; ++i)
      if (bit(i)) page[(i - start) / 8] |= static_cast<uint8_t>(1 << ((i - start) % 8));
    pages.push_back(std::move(page));
  }
  return pages;
}

