#include "fax_pages.h"

#include "qfx.h"
#include "zfax.h"

namespace {

constexpr int EolZeros = 11;  // eleven zeros and a one; fill bits lengthen the zeros
constexpr int RtcEols = 6;
constexpr int WidestPage = 4864;  // the widest T.4 page (A3 at the highest resolution)

// Copies bits [from, to) of data into a new byte-aligned buffer.
std::vector<uint8_t> CopyBits(std::span<const uint8_t> data, uint64_t from, uint64_t to) {
  std::vector<uint8_t> out((to - from + 7) / 8, 0);
  for (uint64_t i = from; i < to; ++i) {
    if ((data[i / 8] >> (i % 8)) & 1) out[(i - from) / 8] |= static_cast<uint8_t>(1u << ((i - from) % 8));
  }
  return out;
}

}  // namespace

bool LooksLikeFaxFile(std::span<const uint8_t> bytes) { return HasZfaxMagic(bytes) || HasQfxMagic(bytes); }

FaxReadStatus ReadFaxDocument(std::span<const uint8_t> file, FaxDocument& document) {
  if (!LooksLikeFaxFile(file)) return FaxReadStatus::NotFax;
  document = {};
  if (ReadFaxFileHeader(file, document.header) != HeaderStatus::Ok) return FaxReadStatus::Short;
  const FaxFileHeader& header = document.header;
  document.fine = header.imageFlags & 1;
  document.twoDimensional = header.format == FaxFormat::Zfax && (header.imageFlags & 2);
  if (header.format == FaxFormat::Zfax && header.pageWidth >= 8 && header.pageWidth <= WidestPage) {
    document.width = header.pageWidth;
  }

  std::span<const uint8_t> data = file.subspan(header.headerSize);
  const uint64_t total = static_cast<uint64_t>(data.size()) * 8;
  const bool twoDim = document.twoDimensional;
  // A run of six or more EOLs ends a page. A longer run's last EOL leads
  // the next page; after a run of exactly six, bits up to the next EOL are
  // no page's (a modem's leftovers).
  uint64_t pageStart = 0, eolStart = 0, eolEnd = 0, lastEolStart = 0, lastEolEnd = 0;
  int zeros = 0, eolRun = 0, eols = 0;
  bool betweenPages = false;
  auto addPage = [&](uint64_t end, int lines, bool complete) {
    // An RTC with no line before it is no page to show.
    if (lines <= 0) return;
    FaxPage page;
    page.data = CopyBits(data, pageStart, end);
    page.lines = lines;
    page.complete = complete;
    document.pages.push_back(std::move(page));
  };
  for (uint64_t i = 0; i < total; ++i) {
    if (!((data[i / 8] >> (i % 8)) & 1)) {
      ++zeros;
      continue;
    }
    if (zeros >= EolZeros) {
      eolStart = i - EolZeros;
      if (twoDim) ++i;  // the tag bit belongs to the EOL
      eolEnd = std::min(i + 1, total);
      if (betweenPages) {
        betweenPages = false;
        pageStart = eolStart;
        eols = 0;
      }
      ++eols;
      ++eolRun;
      lastEolStart = eolStart;
      lastEolEnd = eolEnd;
    } else if (!betweenPages) {
      if (eolRun > RtcEols) {
        addPage(lastEolStart, eols - eolRun, true);
        pageStart = lastEolStart;
        eols = 1;
      } else if (eolRun == RtcEols) {
        addPage(lastEolEnd, eols - eolRun, true);
        betweenPages = true;
      }
      eolRun = 0;
    }
    zeros = 0;
  }
  if (!betweenPages) {
    if (eolRun >= RtcEols) {
      addPage(total, eols - eolRun, true);
    } else if (eols - eolRun >= 2) {
      // Cut short: the EOLs at its very end are an RTC that was not
      // finished. A lone EOL with a scrap of a line is no page.
      addPage(total, eols - eolRun, false);
    }
  }
  return FaxReadStatus::Ok;
}
