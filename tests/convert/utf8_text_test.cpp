// Text files written by Linux editors: UTF-8 drawn in code page 437's glyphs,
// what has no glyph spelt in others; anything not UTF-8 drawn as it is.
#include <gtest/gtest.h>

#include <filesystem>

#include "cp437.h"
#include "faxcheck.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Utf8Text, CharactersBecomeGlyphsOrSpellings) {
  struct Case {
    const char* utf8;
    const char* cp437;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Gr\u00FC\u00DFe, \u00E9t\u00E9, \u00C5ngstr\u00F6m", "Gr\x81\xE1" "e, \x82t\x82, \x8Fngstr\x94m"},
      {"\u2554\u2550\u2557 \u2591\u2592\u2593 \u00BD \u00B1 \u221E \u03C0", "\xC9\xCD\xBB \xB0\xB1\xB2 \xAB \xF1 \xEC \xE3"},
      {"\u201Cquoted\u201D \u2018so\u2019 \u2014 \u2013 \u2026", "\"quoted\" 'so' - - ..."},
      {"\u20AC 5 \u00A9 \u2122", "EUR 5 (C) (TM)"},
      {"\u0141\u00F3d\u017A, \u0151, \u0160koda, \u00D8re", "L\xA2" "dz, o, Skoda, Ore"},
      {"\u0416\u0443\u043A \u0429\u0438", "Zhuk Shchi"},
      {"\u00A7 2 \u2022 item", "\x15 2 \x07 item"},
      {"e\u0301", "e"},                       // a combining mark alone is dropped
      {"\uFEFFletter", "letter"},            // byte order mark
      {"\u4E2D\U0001F600.", "??."},          // no glyph and no spelling
  };
  for (const Case& c : cases) {
    std::string text = c.utf8;
    EXPECT_TRUE(IsUtf8Text(Bytes(text)) || text == "plain ASCII") << c.utf8;
    EXPECT_EQ(Utf8ToCp437(Bytes(text)), c.cp437) << c.utf8;
  }
  // Not UTF-8: a lone continuation byte, an overlong form, a surrogate, a cut sequence.
  for (const char* text : {"Gr\x81\xE1" "e", "\xC0\xAF", "\xED\xA0\x80", "caf\xC3", "ok \xC3\xA9 then \x82"}) {
    EXPECT_FALSE(IsUtf8Text(Bytes(text))) << text;
  }
}

class Utf8Letter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("rastron");
    std::filesystem::copy_file(TARNO_FONT, Path("TARNO.FNT"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<uint8_t> Convert(const std::string& text, const std::string& name) {
    WriteFile(Path(name + ".TXT"), text);
    RunResult run = RunRastron({name + ".TXT", name + ".FAX"}, dir_, dir_);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ReadBytes(Path(name + ".FAX"));
  }
  std::string dir_;
};

TEST_F(Utf8Letter, DrawnAsItsCodePageTwin) {
  std::vector<uint8_t> utf8 = Convert(
      "\uFEFFDear M\u00FCller,\r\n\u201CThe r\u00E9sum\u00E9\u201D costs 20 \u20AC \u2014 \u00BD now.\r\n"
      "\u0141\u00F3d\u017A, \u2554\u2550\u2557\r\n",
      "UTF8");
  std::vector<uint8_t> twin = Convert(
      "Dear M\x81ller,\r\n\"The r\x82sum\x82\" costs 20 EUR - \xAB now.\r\nL\xA2" "dz, \xC9\xCD\xBB\r\n", "TWIN");
  EXPECT_EQ(utf8, twin);
}

TEST_F(Utf8Letter, TextThatIsNotUtf8IsDrawnAsItStands) {
  // One byte (0x82, CP437 e-acute) makes the file invalid UTF-8, so the pair
  // 0xC3 0xA9 stays two glyphs and is not read as an e-acute.
  std::vector<uint8_t> asIs = Convert("caf\xC3\xA9 and caf\x82\r\n", "ASIS");
  std::vector<uint8_t> readAsUtf8 = Convert("caf\xC3\xA9 and caf\xC3\xA9\r\n", "UTF8");
  std::vector<uint8_t> cp437 = Convert("caf\x82 and caf\x82\r\n", "CP437");
  EXPECT_EQ(readAsUtf8, cp437);
  EXPECT_NE(asIs, cp437);
}

}  // namespace
