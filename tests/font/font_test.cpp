/*
 * Tests reading and writing the font file, and the default font itself. LoadFontFile accepts only
 * a file of exactly FontFileSize bytes; it reports WrongSize for any other size and CannotOpen,
 * with the errno, when the file cannot be opened. A save followed by a load must return every byte
 * unchanged. GlyphSets gives the byte offset of each glyph, and HasInk uses it to check that the
 * default font draws every CP437 code except the three blank ones. The test also checks that no
 * two letters share a glyph and that the 16 x 16 set keeps its pixels in pairs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fontfile.h"

namespace {

// The process id is part of the name, so test processes running at the same time never share a
// file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("font-" + std::to_string(getpid()) + "-" + name)).string();
}

void WriteSized(const std::string& path, std::size_t size) {
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before it is loaded.
  std::ofstream(path, std::ios::binary) << std::string(size, '\xFF');
}

TEST(FontFile, OnlyExactlySizedFilesLoad) {
  struct Case {
    std::size_t size;
    FontLoadStatus status;
  };
  // One byte either side of 24576 is refused, and so is an empty file; only the exact size loads.
  for (Case c : {Case{24575, FontLoadStatus::WrongSize}, Case{24577, FontLoadStatus::WrongSize},
                 Case{0, FontLoadStatus::WrongSize}, Case{24576, FontLoadStatus::Loaded}}) {
    std::string path = TempPath("sized");
    WriteSized(path, c.size);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(LoadFontFile(path, bytes).status, c.status) << c.size;
    if (c.status == FontLoadStatus::Loaded) {
      EXPECT_EQ(bytes.size(), FontFileSize);
    }
    std::filesystem::remove(path);
  }
  std::vector<uint8_t> bytes;
  // No file was ever written under this name, so the load must fail to open and report errno
  // ENOENT.
  FontLoadResult missing = LoadFontFile(TempPath("none"), bytes);
  EXPECT_EQ(missing.status, FontLoadStatus::CannotOpen);
  EXPECT_EQ(missing.error, ENOENT);
}

TEST(FontFile, WriteThenReadKeepsEveryGlyph) {
  std::vector<uint8_t> font(FontFileSize);
  // Each byte is i*7 + i/256, so neighbouring bytes differ and the pattern shifts every 256 bytes;
  // a dropped or moved byte would show in the comparison.
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(GlyphSets[1].GlyphOffset(255), 24512u);  // the last glyph ends the file
  // Set 1 follows set 0's 8192 bytes at 64 bytes per glyph: 8192 + 255 × 64 = 24512, and 24512 +
  // 64 = 24576.
  EXPECT_EQ(GlyphSets[1].GlyphOffset(255) + GlyphSets[1].glyphBytes, FontFileSize);
  std::string path = TempPath("roundtrip");
  int error = 0;
  ASSERT_TRUE(SaveFontFile(path, font, error));
  std::vector<uint8_t> back;
  ASSERT_EQ(LoadFontFile(path, back).status, FontLoadStatus::Loaded);
  EXPECT_EQ(back, font);
  std::filesystem::remove(path);
  // A span shorter than FontFileSize must be refused.
  EXPECT_FALSE(SaveFontFile(path, std::span(font).first(100), error));
}

// Set bits are paper, so a glyph has ink when any of its bytes is not 0xFF.
bool HasInk(const std::vector<uint8_t>& font, int set, int code) {
  const GlyphSet& g = GlyphSets[set];
  for (std::size_t i = 0; i < g.glyphBytes; ++i) {
    if (font[g.GlyphOffset(static_cast<uint8_t>(code)) + i] != 0xFF) return true;
  }
  return false;
}

TEST(DefaultFont, EveryCodePage437CharacterHasAGlyph) {
  std::vector<uint8_t> font;
  ASSERT_EQ(LoadFontFile(TARNO_FONT, font).status, FontLoadStatus::Loaded);
  for (int set = 0; set < GlyphSetsInFile; ++set) {
    for (int code = 0; code < 256; ++code) {
      // Only NUL, space and 0xFF may be blank, in each set.
      bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
      EXPECT_EQ(HasInk(font, set, code), !blank) << "set " << set << " code " << code;
    }
    for (int a = 'A'; a <= 'z'; ++a) {
      for (int b = a + 1; b <= 'z'; ++b) {
        const GlyphSet& g = GlyphSets[set];
        EXPECT_FALSE(std::equal(font.begin() + g.GlyphOffset(a), font.begin() + g.GlyphOffset(a) + g.glyphBytes,
                                font.begin() + g.GlyphOffset(b)))
            << "set " << set << ": " << char(a) << " and " << char(b) << " look the same";
      }
    }
  }
  // The 16 x 16 set is an 8-pixel face at double width: pixels come in pairs.
  for (std::size_t i = 0; i < 8192; ++i) {
    for (int pair = 0; pair < 4; ++pair) {
      // Each 2-bit pair, read from the top bits down, must be all ink (0) or all paper (3).
      int bits = (font[i] >> (6 - 2 * pair)) & 3;
      ASSERT_TRUE(bits == 0 || bits == 3) << "byte " << i;
    }
  }
}

}  // namespace
