// Builds TARNO.FNT from PC Screen Font (PSF 1 or 2) console fonts that carry
// a Unicode table: every code page 437 character is looked up by its Unicode
// value in the given fonts, in order. Set 0 takes an 8 x 16 face with every
// pixel doubled in width, set 1 a 16 x 32 face as it is.
//
//   makefont OUTPUT --small FONT16.psf... --large FONT32x16.psf...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fontfile.h"

namespace {

// Indexed by code page 437 byte value; each entry is the Unicode code point looked up in the
// fonts' tables to draw that code.
constexpr char32_t Cp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Look-alikes for characters a console font may lack.
const std::multimap<char32_t, char32_t> Alternatives = {
    {0x25BA, 0x25B6}, {0x25BA, 0x25B8}, {0x25C4, 0x25C0}, {0x25C4, 0x25C2},
    {0x2219, 0x00B7}, {0x00B7, 0x2219}, {0x03B2, 0x00DF}, {0x00DF, 0x03B2},
    {0x00B5, 0x03BC}, {0x03A9, 0x2126}, {0x2261, 0x2263}, {0x03C6, 0x0278},
};

// One loaded PSF face: glyph bitmaps in font order and a map from code point to glyph number.
struct PsfFont {
  std::string name;
  int width = 0, height = 0, rowBytes = 0;
  std::vector<uint8_t> glyphs;  // height * rowBytes bytes per glyph, 1 = ink
  // emplace keeps the first glyph listed for a code point when the table names it again.
  std::map<char32_t, int> index;

  // Glyph n starts at n × height × rowBytes; in an 8 × 16 face glyph 65 starts at byte 1040.
  const uint8_t* Glyph(int number) const { return glyphs.data() + number * height * rowBytes; }
  bool Pixel(int number, int x, int y) const {
    // Rows are MSB-first with 1 as ink: for x 9 and rowBytes 2, the byte is 1 and the mask 0x80 >>
    // 1 = 0x40.
    return Glyph(number)[y * rowBytes + x / 8] & (0x80 >> (x % 8));
  }
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "makefont: %s\n", message.c_str());
  return false;
}

uint32_t Le32(const std::vector<uint8_t>& d, std::size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// A UTF-8 sequence from the table of a version 2 font; 0 when malformed.
char32_t DecodeUtf8(const std::vector<uint8_t>& d, std::size_t& at) {
  uint8_t lead = d[at++];
  // The lead byte gives the count of continuation bytes: none below 0x80, one from 0xC0, two from
  // 0xE0, three from 0xF0. A byte from 0x80 to 0xBF cannot lead and gives -1.
  int more = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0) return 0;
  // The lead keeps 0x3F >> more of its bits: five (0x1F) for one continuation, four for two, three
  // for three.
  char32_t value = more == 0 ? lead : lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    // Each continuation byte must have 10 in its top two bits and adds six bits. A short or broken
    // sequence returns 0, with at left after the bytes taken so far.
    if (at >= d.size() || (d[at] & 0xC0) != 0x80) return 0;
    value = value << 6 | (d[at++] & 0x3F);
  }
  return value;
}

bool ReadPsf(const std::string& path, PsfFont& font) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open [" + path + "]");
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  font.name = path;
  std::size_t count = 0, table = 0;
  // A version 2 header is 32 bytes, so shorter data is never taken for one.
  bool version2 = d.size() >= 32 && Le32(d, 0) == 0x864AB572;
  // A version 1 header: four bytes, with the mode in byte 2 and the glyph height in byte 3.
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    if (!(d[2] & 0x02)) return Fail("no Unicode table in [" + path + "]");
    count = (d[2] & 0x01) ? 512 : 256;
    font.width = 8;
    font.height = d[3];
    font.rowBytes = 1;
    // The table follows the 4-byte header and the glyphs at one byte per row: 256 glyphs of 16
    // rows end at 4 + 4096 = 4100.
    table = 4 + count * font.height;
  } else if (version2) {
    uint32_t headerSize = Le32(d, 8), flags = Le32(d, 12), bytesPerGlyph = Le32(d, 20);
    if (!(flags & 1)) return Fail("no Unicode table in [" + path + "]");
    count = Le32(d, 16);
    font.height = static_cast<int>(Le32(d, 24));
    font.width = static_cast<int>(Le32(d, 28));
    font.rowBytes = (font.width + 7) / 8;
    // Glyph and Pixel index with rowBytes × height rather than bytesPerGlyph, so the two must
    // agree.
    if (bytesPerGlyph != static_cast<uint32_t>(font.rowBytes * font.height)) return Fail("odd glyph size in [" + path + "]");
    table = headerSize + count * bytesPerGlyph;
  } else {
    return Fail("not a PSF font [" + path + "]");
  }
  if (table > d.size()) return Fail("truncated font [" + path + "]");
  std::size_t glyphStart = table - count * font.height * font.rowBytes;
  font.glyphs.assign(d.begin() + glyphStart, d.begin() + table);

  // Each glyph's entry lists its code points, then optional sequences after
  // a start marker (ignored here), then a terminator.
  std::size_t at = table;
  // Entries are read in glyph order; a table that ends early leaves the remaining glyphs without
  // code points.
  for (std::size_t glyph = 0; glyph < count && at < d.size(); ++glyph) {
    bool inSequence = false;
    while (at < d.size()) {
      char32_t value;
      if (version2) {
        // In version 2, 0xFF ends a glyph's entry and 0xFE starts its sequences; neither byte
        // occurs in UTF-8.
        if (d[at] == 0xFF) { ++at; break; }
        if (d[at] == 0xFE) { ++at; inSequence = true; continue; }
        value = DecodeUtf8(d, at);
      } else {
        // In version 1, entries are little-endian 16-bit values; a lone trailing byte ends the
        // table.
        if (at + 1 >= d.size()) { at = d.size(); break; }
        value = d[at] | d[at + 1] << 8;
        at += 2;
        if (value == 0xFFFF) break;
        if (value == 0xFFFE) { inSequence = true; continue; }
      }
      // Values inside sequences are skipped, and so is 0, which DecodeUtf8 also returns for
      // malformed input.
      if (!inSequence && value) font.index.emplace(value, static_cast<int>(glyph));
    }
  }
  return true;
}

struct Found {
  const PsfFont* font = nullptr;
  int glyph = 0;
};

// Tries the code point in each font in turn, then each look-alike in each font, then the
// replacement character. At each step the first font listed wins; an empty result makes Draw draw
// a box.
Found Find(const std::vector<PsfFont>& fonts, char32_t code) {
  for (const PsfFont& font : fonts) {
    auto it = font.index.find(code);
    if (it != font.index.end()) return {&font, it->second};
  }
  auto range = Alternatives.equal_range(code);
  for (auto alt = range.first; alt != range.second; ++alt) {
    for (const PsfFont& font : fonts) {
      auto it = font.index.find(alt->second);
      if (it != font.index.end()) return {&font, it->second};
    }
  }
  for (const PsfFont& font : fonts) {  // the replacement character, if any
    auto it = font.index.find(0xFFFD);
    if (it != font.index.end()) return {&font, it->second};
  }
  return {};
}

// Writes one glyph of the set; scale doubles each source pixel horizontally.
void Draw(std::vector<uint8_t>& out, const GlyphSet& set, uint8_t code, const Found& found, int scale) {
  uint8_t* glyph = out.data() + set.GlyphOffset(code);
  // Every byte of the glyph starts as paper, so below only ink bits are cleared.
  for (std::size_t i = 0; i < set.glyphBytes; ++i) glyph[i] = 0xFF;  // paper
  // These are the same three code points that BuildSet leaves out of its missing count; they stay
  // paper even when a font has a glyph for them.
  bool blank = Cp437[code] == 0x0000 || Cp437[code] == 0x0020 || Cp437[code] == 0x00A0;
  if (blank) return;
  for (int y = 0; y < set.rows; ++y) {
    for (int x = 0; x < set.width; ++x) {
      bool ink;
      if (found.font) {
        // The source x is x / scale: with scale 2, columns 4 and 5 both read source column 2,
        // which widens an 8-pixel face to 16.
        int sx = x / scale, sy = y;
        ink = sx < found.font->width && sy < found.font->height && found.font->Pixel(found.glyph, sx, sy);
      } else {  // no glyph anywhere: a hollow box
        // An outline inset by two pixels: in the 16 × 16 set, rows and columns 2 and 13 form the
        // border.
        ink = y >= 2 && y < set.rows - 2 && x >= 2 && x < set.width - 2 &&
              (y == 2 || y == set.rows - 3 || x == 2 || x == set.width - 3);
      }
      // In TARNO.FNT 1 is paper, so ink clears the bit at the same MSB-first position.
      if (ink) glyph[y * set.rowBytes + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }
  }
}

bool BuildSet(std::vector<uint8_t>& out, const std::vector<PsfFont>& fonts, int setNumber, int wantWidth,
              int wantHeight) {
  const GlyphSet& set = GlyphSets[setNumber];
  for (const PsfFont& font : fonts) {
    // One font of any other size stops the build before anything is drawn.
    if (font.width != wantWidth || font.height != wantHeight) {
      return Fail(font.name + " is " + std::to_string(font.width) + "x" + std::to_string(font.height) + ", wanted " +
                  std::to_string(wantWidth) + "x" + std::to_string(wantHeight));
    }
  }
  int missing = 0;
  for (int code = 0; code < 256; ++code) {
    Found found = Find(fonts, Cp437[code]);
    if (!found.font && Cp437[code] != 0 && Cp437[code] != 0x20 && Cp437[code] != 0xA0) ++missing;
    // The scale is set width over face width: 16 / 8 = 2 for set 0 and 16 / 16 = 1 for set 1.
    Draw(out, set, static_cast<uint8_t>(code), found, set.width / wantWidth);
  }
  if (missing) std::fprintf(stderr, "makefont: set %d: %d characters drawn as a box\n", setNumber, missing);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: makefont OUTPUT --small FONT16.psf... --large FONT32x16.psf...\n");
    return 2;
  }
  std::vector<PsfFont> small, large;
  std::vector<PsfFont>* into = nullptr;
  // argv[1] is the output; each later argument is an option or a font for the group named last.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--small") { into = &small; continue; }
    if (arg == "--large") { into = &large; continue; }
    // The comma operator prints the message and then returns 2, the same status as the usage
    // error.
    if (!into) return Fail("a font before --small or --large"), 2;
    PsfFont font;
    if (!ReadPsf(arg, font)) return 1;
    into->push_back(std::move(font));
  }
  if (small.empty() || large.empty()) return Fail("both --small and --large fonts are needed"), 2;
  // Everything starts as paper. Set 0 fills bytes 0 to 8191 (256 × 32) and set 1 the next 16384
  // (256 × 64), exactly the file's 24576.
  std::vector<uint8_t> out(FontFileSize, 0xFF);
  if (!BuildSet(out, small, 0, 8, 16) || !BuildSet(out, large, 1, 16, 32)) return 1;
  int error = 0;
  if (!SaveFontFile(argv[1], out, error)) return Fail(std::string("cannot write [") + argv[1] + "]"), 1;
  return 0;
}
