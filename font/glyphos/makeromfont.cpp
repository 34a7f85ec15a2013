// Builds GLYPHOS's 8 x 16 reference font from the 16 x 16 set of a
// TARNO.FNT whose set 0 is an 8 x 16 face drawn at double width (the font
// this project ships): every other pixel, ink as a set bit.
//
//   makeromfont TARNO.FNT OUTPUT.cpp
#include <cstdio>
#include <fstream>

#include "fontfile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makeromfont TARNO.FNT OUTPUT.cpp\n");
    return 2;
  }
  std::vector<uint8_t> font;
  if (LoadFontFile(argv[1], font).status != FontLoadStatus::Loaded) {
    std::fprintf(stderr, "makeromfont: cannot read the font [%s]\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2]);
  out << "// Made by makeromfont from the default TARNO.FNT; do not edit.\n"
         "#include \"glyphos.h\"\n\n"
         "const std::array<uint8_t, RomFontSize> RomFont = {{\n";
  const GlyphSet& set = GlyphSets[0];
  for (int code = 0; code < 256; ++code) {
    out << "   ";
    for (int row = 0; row < 16; ++row) {
      std::size_t at = set.GlyphOffset(static_cast<uint8_t>(code)) + static_cast<std::size_t>(row) * 2;
      unsigned wide = (font[at] << 8) | font[at + 1];
      unsigned narrow = 0;
      for (int k = 0; k < 8; ++k)
        if (!(wide & (0x8000u >> (2 * k)))) narrow |= 0x80u >> k;
      char text[8];
      std::snprintf(text, sizeof text, " 0x%02X,", narrow);
      out << text;
    }
    out << "\n";
  }
  out << "}};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "makeromfont: cannot write [%s]\n", argv[2]);
    return 1;
  }
  return 0;
}
