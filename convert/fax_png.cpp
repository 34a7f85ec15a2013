#include "fax_png.h"

#include <png.h>

#include <csetjmp>

#include "shared_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// libpng, opened when a job first needs it.
struct PngApi {
  SharedLibrary library{"libpng16.so.16", "libpng16.so", "libpng.so"};
  decltype(::png_destroy_write_struct)* destroy_write_struct = library.Function<decltype(::png_destroy_write_struct)>("png_destroy_write_struct");
  decltype(::png_init_io)* init_io = library.Function<decltype(::png_init_io)>("png_init_io");
  decltype(::png_set_IHDR)* set_IHDR = library.Function<decltype(::png_set_IHDR)>("png_set_IHDR");
  decltype(::png_set_pHYs)* set_pHYs = library.Function<decltype(::png_set_pHYs)>("png_set_pHYs");
  decltype(::png_write_info)* write_info = library.Function<decltype(::png_write_info)>("png_write_info");
  decltype(::png_write_row)* write_row = library.Function<decltype(::png_write_row)>("png_write_row");
  decltype(::png_write_end)* write_end = library.Function<decltype(::png_write_end)>("png_write_end");
  decltype(::png_create_write_struct)* create_write_struct = library.Function<decltype(::png_create_write_struct)>("png_create_write_struct");
  decltype(::png_create_info_struct)* create_info_struct = library.Function<decltype(::png_create_info_struct)>("png_create_info_struct");
  decltype(::png_set_longjmp_fn)* set_longjmp_fn = library.Function<decltype(::png_set_longjmp_fn)>("png_set_longjmp_fn");
  bool Ready() {
    return destroy_write_struct && init_io && set_IHDR && set_pHYs && write_info && write_row && write_end &&
           create_write_struct && create_info_struct && set_longjmp_fn;
  }
};

PngApi& Png() {
  static PngApi api;
  return api;
}


constexpr double MetresPerInch = 0.0254;

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() {
    if (png) Png().destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// libpng reports failures by longjmp: nothing here owns memory of its own.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, const PageBitmap& page, bool fine, uint8_t* row) {
  if (setjmp(*Png().set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) return false;
  const int repeat = fine ? 1 : 2;
  const std::size_t rowBytes = static_cast<std::size_t>(page.RowBytes());
  Png().init_io(png, file);
  Png().set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height * repeat), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  Png().set_pHYs(png, info, static_cast<png_uint_32>(FaxXResolution / MetresPerInch + 0.5),
               static_cast<png_uint_32>(FaxFineYResolution / MetresPerInch + 0.5), PNG_RESOLUTION_METER);
  Png().write_info(png, info);
  for (int y = 0; y < page.height; ++y) {
    // Fax pixels are 1 for black, grey PNG pixels 0.
    const uint8_t* source = page.bits.data() + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~source[i]);
    for (int r = 0; r < repeat; ++r) Png().write_row(png, row);
  }
  Png().write_end(png, info);
  return true;
}

}  // namespace

std::string WritePagePng(const std::string& path, const PageBitmap& page, bool fine) {
  if (!Png().Ready()) return Png().library.error();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::strerror(errno);
  PngWrite w;
  w.png = Png().create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (w.png) w.info = Png().create_info_struct(w.png);
  std::vector<uint8_t> row(static_cast<std::size_t>(page.RowBytes()));
  if (!w.png || !w.info || !WriteRows(w.png, w.info, file, page, fine, row.data())) {
    std::fclose(file);
    return "cannot write the picture";
  }
  if (std::fclose(file) != 0) return std::strerror(errno);
  return "";
}
