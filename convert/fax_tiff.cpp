/*
 * Writes fax pages to a multi-page TIFF without recoding them, storing each page's T.4 data as one
 * raw strip, and reads TIFF fax files back page by page through libtiff's decoder. For the length
 * of one call, Handlers swaps libtiff's process-wide warning and error handlers for ones that
 * count warnings and keep the last error text. It restores the old handlers when it goes out of
 * scope. TiffHandle closes the TIFF on every early return.
 */
#include "fax_tiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

// libtiff reports through process-wide handlers; a decode counts what they say.
int warnings = 0;
std::string lastError;

// Each libtiff warning is counted; during a decode, the count becomes the page's damagedLines.
void CountWarning(const char*, const char*, va_list) { ++warnings; }

void KeepError(const char* module, const char* format, va_list args) {
  // Messages longer than 511 characters are cut, and only the latest error is kept.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  lastError = text;
}

struct Handlers {
  TIFFErrorHandler oldWarning, oldError;
  // The counters are reset here so that each call starts with none.
  Handlers() : oldWarning(TIFFSetWarningHandler(CountWarning)), oldError(TIFFSetErrorHandler(KeepError)) {
    warnings = 0;
    lastError.clear();
  }
  ~Handlers() {
    TIFFSetWarningHandler(oldWarning);
    TIFFSetErrorHandler(oldError);
  }
};

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace

std::string WriteFaxTiff(const std::string& path, const FaxDocument& document) {
  Handlers handlers;
  TiffHandle tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) return lastError.empty() ? "cannot create the file" : lastError;
  // The page-number tag holds 16 bits, so the count is cast to that width.
  const uint16_t pageCount = static_cast<uint16_t>(document.pages.size());
  for (std::size_t n = 0; n < document.pages.size(); ++n) {
    const FaxPage& page = document.pages[n];
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(document.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.lines));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(document.twoDimensional ? GROUP3OPT_2DENCODING : 0));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);  // the fax file's own bit order
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole page, so the coded data is written as a single raw strip without
    // recoding.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.lines));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(FaxXResolution));
    TIFFSetField(t, TIFFTAG_YRESOLUTION,
                 static_cast<float>(document.fine ? FaxFineYResolution : FaxNormalYResolution));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(n), pageCount);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "RASTRON");
    // TIFFWriteDirectory closes this page's directory and starts the next one, giving one
    // directory per page.
    if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(page.data.data()), static_cast<tmsize_t>(page.data.size())) < 0 ||
        !TIFFWriteDirectory(t)) {
      return lastError.empty() ? "cannot write page " + std::to_string(n + 1) : lastError;
    }
  }
  // Released so that the flush result can be checked before closing, without the handle closing
  // the file again.
  TIFF* raw = tif.release();
  if (TIFFFlush(raw) != 1) {
    TIFFClose(raw);
    return lastError.empty() ? "cannot write the file" : lastError;
  }
  TIFFClose(raw);
  return lastError;
}

std::string DecodeFaxTiff(const std::string& path, const std::function<bool(const DecodedPage&)>& onPage) {
  Handlers handlers;
  TiffHandle tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) return lastError.empty() ? "cannot open the file" : lastError;
  do {
    uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    DecodedPage page;
    page.bitmap.width = static_cast<int>(width);
    page.bitmap.height = static_cast<int>(height);
    const std::size_t rowBytes = static_cast<std::size_t>(page.bitmap.RowBytes());
    page.bitmap.bits.assign(rowBytes * height, 0);
    // Decoding straight into the bitmap needs libtiff's row size to equal RowBytes.
    if (static_cast<std::size_t>(TIFFScanlineSize(tif.get())) != rowBytes) return "unexpected scan line size";
    // Reset for each page so that damagedLines counts only this page's warnings.
    warnings = 0;
    for (uint32_t row = 0; row < height; ++row) {
      // Rows past a break stay white.
      if (TIFFReadScanline(tif.get(), page.bitmap.bits.data() + row * rowBytes, row) < 0) {
        // brokenAtLine is one-based: a failure on row 0 gives 1.
        page.brokenAtLine = static_cast<int>(row) + 1;
        std::fill(page.bitmap.bits.begin() + static_cast<std::ptrdiff_t>(row * rowBytes), page.bitmap.bits.end(), 0);
        break;
      }
    }
    page.damagedLines = warnings;
    // The callback returns false to stop before the next page.
    if (!onPage(page)) break;
  } while (TIFFReadDirectory(tif.get()));
  return "";
}
