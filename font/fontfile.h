// TARNO.FNT: two sets of 256 bitmap glyphs stored as raw rows, no header.
// A glyph row is MSB-first, 1 = paper (white), 0 = ink (black).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr std::size_t FontFileSize = 24576;
constexpr std::string_view FontFileName = "TARNO.FNT";

struct GlyphSet {
  int width;              // pixels
  int rowBytes;           // bytes per glyph row
  int rows;               // glyph height
  std::size_t offset;     // of the glyph of code 0
  std::size_t glyphBytes;
  std::size_t GlyphOffset(uint8_t code) const { return offset + code * glyphBytes; }
};

// Sets 0 (16 x 16) and 1 (16 x 32) fill the file; set 2 (24 x 32) would lie
// beyond it and is not part of TARNO.FNT.
constexpr std::array<GlyphSet, 3> GlyphSets = {{
    {16, 2, 16, 0, 32},
    {16, 2, 32, 8192, 64},
    {24, 3, 32, 24576, 96},
}};
constexpr int GlyphSetsInFile = 2;

enum class FontLoadStatus { Loaded, CannotOpen, WrongSize, ReadError };
struct FontLoadResult {
  FontLoadStatus status = FontLoadStatus::Loaded;
  int error = 0;  // errno for CannotOpen and ReadError
};

// Reads the whole file into bytes; any length other than 24576 is refused.
FontLoadResult LoadFontFile(const std::string& path, std::vector<uint8_t>& bytes);
// Writes exactly the 24576 bytes of a font; false (with errno in error) on failure.
bool SaveFontFile(const std::string& path, std::span<const uint8_t> bytes, int& error);
