/*
 * Writes one decoded page as a 1-bit grey PNG through libpng, inverting fax polarity and, at
 * normal resolution, writing each row twice. PngWrite frees libpng's structures on every return
 * from WritePagePng. WriteRows holds the setjmp that libpng jumps back to on error, so any failure
 * inside it returns false.
 */
#include "fax_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double MetresPerInch = 0.0254;

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// libpng reports failures by longjmp: nothing here owns memory of its own.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, const PageBitmap& page, bool fine, uint8_t* row) {
  // Any failing libpng call after this point jumps back here with a nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  const int repeat = fine ? 1 : 2;
  const std::size_t rowBytes = static_cast<std::size_t>(page.RowBytes());
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height * repeat), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The vertical density is always the fine one, because normal pages, with every row doubled,
  // reach that density too.
  png_set_pHYs(png, info, static_cast<png_uint_32>(FaxXResolution / MetresPerInch + 0.5),
               static_cast<png_uint_32>(FaxFineYResolution / MetresPerInch + 0.5), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < page.height; ++y) {
    // Fax pixels are 1 for black, grey PNG pixels 0.
    const uint8_t* source = page.bits.data() + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~source[i]);
    for (int r = 0; r < repeat; ++r) png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::string WritePagePng(const std::string& path, const PageBitmap& page, bool fine) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::strerror(errno);
  PngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (w.png) w.info = png_create_info_struct(w.png);
  std::vector<uint8_t> row(static_cast<std::size_t>(page.RowBytes()));
  if (!w.png || !w.info || !WriteRows(w.png, w.info, file, page, fine, row.data())) {
    std::fclose(file);
    return "cannot write the picture";
  }
  if (std::fclose(file) != 0) return std::strerror(errno);
  return "";
}
