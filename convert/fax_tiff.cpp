#include "fax_tiff.h"

#include <tiffio.h>

#include "shared_library.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

// libtiff, opened when a job first needs it.
struct TiffApi {
  SharedLibrary library{"libtiff.so.6", "libtiff.so.5", "libtiff.so"};
  decltype(::TIFFOpen)* Open = library.Function<decltype(::TIFFOpen)>("TIFFOpen");
  decltype(::TIFFClose)* Close = library.Function<decltype(::TIFFClose)>("TIFFClose");
  decltype(::TIFFSetField)* SetField = library.Function<decltype(::TIFFSetField)>("TIFFSetField");
  decltype(::TIFFGetField)* GetField = library.Function<decltype(::TIFFGetField)>("TIFFGetField");
  decltype(::TIFFWriteRawStrip)* WriteRawStrip = library.Function<decltype(::TIFFWriteRawStrip)>("TIFFWriteRawStrip");
  decltype(::TIFFWriteDirectory)* WriteDirectory = library.Function<decltype(::TIFFWriteDirectory)>("TIFFWriteDirectory");
  decltype(::TIFFFlush)* Flush = library.Function<decltype(::TIFFFlush)>("TIFFFlush");
  decltype(::TIFFScanlineSize)* ScanlineSize = library.Function<decltype(::TIFFScanlineSize)>("TIFFScanlineSize");
  decltype(::TIFFReadScanline)* ReadScanline = library.Function<decltype(::TIFFReadScanline)>("TIFFReadScanline");
  decltype(::TIFFReadDirectory)* ReadDirectory = library.Function<decltype(::TIFFReadDirectory)>("TIFFReadDirectory");
  decltype(::TIFFSetWarningHandler)* SetWarningHandler = library.Function<decltype(::TIFFSetWarningHandler)>("TIFFSetWarningHandler");
  decltype(::TIFFSetErrorHandler)* SetErrorHandler = library.Function<decltype(::TIFFSetErrorHandler)>("TIFFSetErrorHandler");
  bool Ready() {
    return Open && Close && SetField && GetField && WriteRawStrip && WriteDirectory && Flush && ScanlineSize &&
           ReadScanline && ReadDirectory && SetWarningHandler && SetErrorHandler;
  }
};

TiffApi& Tiff() {
  static TiffApi api;
  return api;
}


// libtiff reports through process-wide handlers; a decode counts what they say.
int warnings = 0;
std::string lastError;

void CountWarning(const char*, const char*, va_list) { ++warnings; }

void KeepError(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  lastError = text;
}

struct Handlers {
  TIFFErrorHandler oldWarning, oldError;
  Handlers() : oldWarning(Tiff().SetWarningHandler(CountWarning)), oldError(Tiff().SetErrorHandler(KeepError)) {
    warnings = 0;
    lastError.clear();
  }
  ~Handlers() {
    Tiff().SetWarningHandler(oldWarning);
    Tiff().SetErrorHandler(oldError);
  }
};

struct TiffCloser {
  void operator()(TIFF* tif) const { Tiff().Close(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace

std::string WriteFaxTiff(const std::string& path, const FaxDocument& document) {
  if (!Tiff().Ready()) return Tiff().library.error();
  Handlers handlers;
  TiffHandle tif(Tiff().Open(path.c_str(), "w"));
  if (!tif) return lastError.empty() ? "cannot create the file" : lastError;
  const uint16_t pageCount = static_cast<uint16_t>(document.pages.size());
  for (std::size_t n = 0; n < document.pages.size(); ++n) {
    const FaxPage& page = document.pages[n];
    TIFF* t = tif.get();
    Tiff().SetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    Tiff().SetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(document.width));
    Tiff().SetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.lines));
    Tiff().SetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    Tiff().SetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    Tiff().SetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    Tiff().SetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(document.twoDimensional ? GROUP3OPT_2DENCODING : 0));
    Tiff().SetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    Tiff().SetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);  // the fax file's own bit order
    Tiff().SetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Tiff().SetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.lines));
    Tiff().SetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(FaxXResolution));
    Tiff().SetField(t, TIFFTAG_YRESOLUTION,
                 static_cast<float>(document.fine ? FaxFineYResolution : FaxNormalYResolution));
    Tiff().SetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    Tiff().SetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(n), pageCount);
    Tiff().SetField(t, TIFFTAG_SOFTWARE, "RASTRON");
    if (Tiff().WriteRawStrip(t, 0, const_cast<uint8_t*>(page.data.data()), static_cast<tmsize_t>(page.data.size())) < 0 ||
        !Tiff().WriteDirectory(t)) {
      return lastError.empty() ? "cannot write page " + std::to_string(n + 1) : lastError;
    }
  }
  TIFF* raw = tif.release();
  if (Tiff().Flush(raw) != 1) {
    Tiff().Close(raw);
    return lastError.empty() ? "cannot write the file" : lastError;
  }
  Tiff().Close(raw);
  return lastError;
}

std::string DecodeFaxTiff(const std::string& path, const std::function<bool(const DecodedPage&)>& onPage) {
  if (!Tiff().Ready()) return Tiff().library.error();
  Handlers handlers;
  TiffHandle tif(Tiff().Open(path.c_str(), "r"));
  if (!tif) return lastError.empty() ? "cannot open the file" : lastError;
  do {
    uint32_t width = 0, height = 0;
    Tiff().GetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    Tiff().GetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    DecodedPage page;
    page.bitmap.width = static_cast<int>(width);
    page.bitmap.height = static_cast<int>(height);
    const std::size_t rowBytes = static_cast<std::size_t>(page.bitmap.RowBytes());
    page.bitmap.bits.assign(rowBytes * height, 0);
    if (static_cast<std::size_t>(Tiff().ScanlineSize(tif.get())) != rowBytes) return "unexpected scan line size";
    warnings = 0;
    for (uint32_t row = 0; row < height; ++row) {
      // Rows past a break stay white.
      if (Tiff().ReadScanline(tif.get(), page.bitmap.bits.data() + row * rowBytes, row, 0) < 0) {
        page.brokenAtLine = static_cast<int>(row) + 1;
        std::fill(page.bitmap.bits.begin() + static_cast<std::ptrdiff_t>(row * rowBytes), page.bitmap.bits.end(), 0);
        break;
      }
    }
    page.damagedLines = warnings;
    if (!onPage(page)) break;
  } while (Tiff().ReadDirectory(tif.get()));
  return "";
}
