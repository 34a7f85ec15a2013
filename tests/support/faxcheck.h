// Fax files as the tests check them: pages cut out of the bit stream,
// decoded by netpbm or libtiff, test pictures, PCX pictures, and running
// RASTRON.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "run_program.h"  // ReadFile, WriteFile, FileExists, MakeTempDir

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, std::span<const uint8_t> bytes);

// A picture of 1-bit pixels, rows of whole bytes, MSB leftmost, 1 = white.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(RowBytes() * h), 0xFF) {}
  int RowBytes() const { return (width + 7) / 8; }
  bool White(int x, int y) const { return bits[y * RowBytes() + x / 8] & (0x80 >> (x % 8)); }
  void Set(int x, int y, bool white);
  uint8_t* Row(int y) { return bits.data() + y * RowBytes(); }
};
// First row where two pictures differ ("" when equal), for failure messages.
std::string Difference(const Bitmap& expected, const Bitmap& actual);
// The rows from `first` on: a page under the banner or band put over it.
Bitmap RowsFrom(const Bitmap& page, int first);
// A fax-width picture of random runs, so that the coded bytes take many
// values; the same seed gives the same picture.
Bitmap RandomRuns(int rows, unsigned seed);

// The pages of the coded data after a ZFAX header. Each page runs from its
// leading EOL to the EOL of its last line (2D: to just before it, as libtiff
// would count one more line), byte-aligned for a decoder;
// rtcEols counts the EOLs that follow that last line.
struct FaxPages {
  std::vector<std::vector<uint8_t>> pages;
  std::vector<int> rtcEols;
  int tagBitsMissing = 0;  // 2D: EOLs not followed by the tag bit 1
};
FaxPages SplitPages(std::span<const uint8_t> data, bool twoDimensional);

// Decodes one page with g3topbm (1D) or fax2tiff and tifftopnm (2D).
Bitmap DecodePage(const std::vector<uint8_t>& page, bool twoDimensional);
Bitmap ReadPbm(const std::string& path);
void WritePbm(const std::string& path, const Bitmap& picture);

// A PCX file whose runs may cross row ends; padding bits are white.
std::vector<uint8_t> MakePcx(const Bitmap& picture, int bitsPerPixel = 1, int planes = 1, int rowBytes = -1);

struct RunResult {
  int exitCode = -1;
  std::string output;
};
// RASTRON with the given parameters; home empty leaves TARNO unset.
RunResult RunRastron(const std::vector<std::string>& args, const std::string& home, const std::string& workDir);
