// RASTRON run as a sysop runs it: files in, ZFAX or banner files out, the
// pages read back by netpbm or libtiff and compared with the expected pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <unistd.h>

#include "faxcheck.h"

namespace {

// Every fax line is this many pixels wide; the expected pages are drawn at this width.
constexpr int Width = 1728;

// The -1 values stay when the file is too short or lacks the magic, so comparisons with them fail
// instead of reading stray bytes.
struct Fax {
  std::vector<uint8_t> bytes;
  int pageCount = -1, flags = -1, width = -1;
  FaxPages pages;
  std::vector<Bitmap> decoded;
};

Fax ReadFax(const std::string& path) {
  Fax fax;
  fax.bytes = ReadBytes(path);
  // At least 18 bytes are needed: the 16-byte header and the two-byte leading EOL at 16 and 17.
  // The six-byte magic ends in a NUL, so it is built with an explicit length.
  if (fax.bytes.size() < 18 || std::string(fax.bytes.begin(), fax.bytes.begin() + 6) != std::string("ZyXEL\0", 6)) {
    return fax;
  }
  // A little-endian 16-bit word at a byte offset: 10 holds the width, 12 the page count, 14 the
  // flags.
  auto word = [&](int at) { return fax.bytes[at] | fax.bytes[at + 1] << 8; };
  fax.width = word(10);
  fax.pageCount = word(12);
  fax.flags = word(14);
  // Flag value 2 means two-dimensional coding, which both the page split and the decoder need to
  // know.
  bool twoDim = fax.flags & 2;
  fax.pages = SplitPages(std::span(fax.bytes).subspan(16), twoDim);
  for (const auto& page : fax.pages.pages) fax.decoded.push_back(DecodePage(page, twoDim));
  return fax;
}

// The page as the layout rules draw it: 63 pixels of margin, 16-pixel cells,
// glyph rows doubled (16-row set, fine) or halved (32-row set, normal).
Bitmap TextPage(const std::vector<uint8_t>& font, const std::vector<std::string>& lines, int topMargin, bool fine,
                int fontSet, int height) {
  // The page starts all white, as the blank-page test relies on; Set takes true for white.
  Bitmap page(Width, height);
  // Set 0 glyphs are 16 rows of 2 bytes (32 bytes, 256 glyphs = 8192 bytes) at offset 0, set 1
  // glyphs 32 rows of 2 bytes from offset 8192: 8192 + 256 × 64 = 24576, the font size SetUp
  // checks.
  int glyphRows = fontSet == 0 ? 16 : 32, glyphBytes = glyphRows * 2;
  std::size_t base = fontSet == 0 ? 0 : 8192;
  // Each text line takes 16 scan lines at normal and 32 at fine resolution.
  int scanLines = fine ? 32 : 16;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int s = 0; s < scanLines; ++s) {
      // Set 0 fine uses each glyph row twice (s / 2), set 0 normal once each; set 1 fine uses all
      // 32 rows, set 1 normal only the odd ones: s = 0 draws row 1, s = 15 row 31.
      int glyphRow = fontSet == 0 ? (fine ? s / 2 : s) : (fine ? s : 2 * s + 1);
      // Line i begins topMargin + i × scanLines rows down.
      int y = topMargin + static_cast<int>(i) * scanLines + s;
      for (std::size_t k = 0; k < lines[i].size(); ++k) {
        auto code = static_cast<uint8_t>(lines[i][k]);
        for (int x = 0; x < 16; ++x) {
          uint8_t byte = font[base + code * glyphBytes + glyphRow * 2 + x / 8];
          // Character k fills the 16-pixel cell at 63 + 16k; a set font bit is drawn white, as
          // paper.
          page.Set(63 + static_cast<int>(k) * 16 + x, y, byte & (0x80 >> (x % 8)));
        }
      }
    }
  }
  return page;
}

class Rastron : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets a fresh home directory with a copy of the font under the name TARNO.FNT; any
    // other font size stops the test.
    home_ = MakeTempDir("rastron");
    font_ = ReadBytes(TARNO_FONT);
    ASSERT_EQ(font_.size(), 24576u);
    WriteBytes(Home("TARNO.FNT"), font_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string Home(const std::string& name) const { return home_ + "/" + name; }
  // Home and working directory are both the temporary directory.
  RunResult Run(const std::vector<std::string>& args) { return RunRastron(args, home_, home_); }

  std::string home_;
  std::vector<uint8_t> font_;
};

// ---- text ----

struct TextCase {
  std::vector<std::string> switches;
  bool fine;
  int fontSet;
  bool twoDim;
};

// Each TextCase supplies the switches and the resolution, font set and coding the file must show.
class RastronText : public Rastron, public ::testing::WithParamInterface<TextCase> {};

TEST_P(RastronText, HundredLinesMakeTwoFullPages) {
  const TextCase& c = GetParam();
  std::string text;
  std::vector<std::string> lines;
  // One hundred lines, each ended by CR LF.
  for (int i = 1; i <= 100; ++i) {
    lines.push_back("Line " + std::to_string(i) + " of the letter: The quick brown fox jumps over the lazy dog.");
    text += lines.back() + "\r\n";
  }
  WriteFile(Home("LETTER.TXT"), text);
  std::vector<std::string> args = {"LETTER.TXT", "LETTER.FAX"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult run = Run(args);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The progress text separates its page and line counters with carriage returns; these exact
  // pieces must appear.
  EXPECT_NE(run.output.find("Creating [LETTER.FAX] \n{p1, line 10} \r"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("{p2, line 30} \rUpdating page count...Conversion complete.\n"), std::string::npos);

  Fax fax = ReadFax(Home("LETTER.FAX"));
  EXPECT_EQ(fax.width, Width);
  EXPECT_EQ(fax.pageCount, 2);
  EXPECT_EQ(fax.flags, (c.fine ? 1 : 0) | (c.twoDim ? 2 : 0));
  // The page data opens with an EOL; with two-dimensional coding its second byte carries the tag
  // bit as well, 0xC0 instead of 0x80.
  EXPECT_EQ(fax.bytes[16], 0x00);
  EXPECT_EQ(fax.bytes[17], c.twoDim ? 0xC0 : 0x80);
  // Seven EOLs close the first page and six the last.
  EXPECT_EQ(fax.pages.rtcEols, (std::vector<int>{7, 6}));
  EXPECT_EQ(fax.pages.tagBitsMissing, 0);
  ASSERT_EQ(fax.decoded.size(), 2u);
  // With the 8-row top margin 66 lines take 8 + 66 × 16 = 1064 rows of a 1068-row page, or 8 + 66
  // × 32 = 2120 of 2136 at fine.
  int height = c.fine ? 2136 : 1068;
  // 66 lines fit on a page, so the 100 lines split 66 and 34.
  std::vector<std::string> first(lines.begin(), lines.begin() + 66), second(lines.begin() + 66, lines.end());
  EXPECT_EQ(Difference(TextPage(font_, first, 8, c.fine, c.fontSet, height), fax.decoded[0]), "");
  EXPECT_EQ(Difference(TextPage(font_, second, 8, c.fine, c.fontSet, height), fax.decoded[1]), "");
}

// The default is the 32-row set at normal resolution; /F0 selects the 16-row set, and the case
// giving both /hr and /HR expects a normal-resolution file.
INSTANTIATE_TEST_SUITE_P(Switches, RastronText,
                         ::testing::Values(TextCase{{}, false, 1, false}, TextCase{{"/HR"}, true, 1, false},
                                           TextCase{{"/hr", "/HR"}, false, 1, false},
                                           TextCase{{"/F0"}, false, 0, false}, TextCase{{"/F0", "/HR"}, true, 0, false},
                                           TextCase{{"/2D", "/HR"}, true, 1, true}));

TEST_F(Rastron, ControlCharactersFollowTheLineRules) {
  std::string longLine;
  // 120 letters cycling A to Z, longer than the 100-character cut.
  for (int i = 0; i < 120; ++i) longLine += static_cast<char>('A' + i % 26);
  // The explicit length of 19 keeps the leading NUL and what follows it, which a plain literal
  // would end at.
  std::string text = std::string("first\r\n") +
                     std::string("\0skipped NUL line\r\n", 19) +  // NUL first: the whole line goes
                     longLine + "\r\n" +                          // cut to 100 characters
                     "tab\there\r\n" +                            // the glyph of code 9
                     "\fnext page\r\n" +                          // form feed: page ends at once
                     "lf\nalone\r\n" +                            // a line feed alone ends a line too
                     "cr\rXnext\r\n" +                            // a lone CR takes the byte after it
                     "not ended";                                 // no line end: not drawn
  WriteFile(Home("CTRL.TXT"), text);
  RunResult run = Run({"CTRL.TXT", "CTRL.FAX"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Fax fax = ReadFax(Home("CTRL.FAX"));
  EXPECT_EQ(fax.pageCount, 2);
  ASSERT_EQ(fax.decoded.size(), 2u);
  // The NUL line is dropped entirely, the long line cut to 100, and the form feed ends page 1 at
  // once.
  std::vector<std::string> page1 = {"first", longLine.substr(0, 100), "tab\there"};
  // The lone CR ends "cr" and takes the X after it, leaving "next"; "not ended" has no line end
  // and is not drawn.
  std::vector<std::string> page2 = {"next page", "lf", "alone", "cr", "next"};
  EXPECT_EQ(Difference(TextPage(font_, page1, 8, false, 1, 1068), fax.decoded[0]), "");
  // The page begun by a form feed has no top margin, unlike the first page's 8 rows.
  EXPECT_EQ(Difference(TextPage(font_, page2, 0, false, 1, 1068), fax.decoded[1]), "");
}

// Text files written on Linux end their lines with a line feed alone; one
// that starts with an empty line is still text, not a PCX picture.
TEST_F(Rastron, LineFeedTextFilesKeepAllTheirLines) {
  // The first line, from the leading line feed, is empty.
  std::vector<std::string> lines = {""};
  std::string text = "\n";
  for (int i = 2; i <= 70; ++i) {
    lines.push_back("Line " + std::to_string(i) + "\tof a Linux text file");
    text += lines.back() + "\n";
  }
  // Of the 200 x's only 100 are drawn; the rest are dropped, but the following line still starts
  // fresh.
  text += std::string(200, 'x') + "\n";  // one long line, cut; the next line is kept
  lines.push_back(std::string(100, 'x'));
  text += "after the long line\n";
  lines.push_back("after the long line");
  WriteFile(Home("LINUX.TXT"), text);
  RunResult run = Run({"LINUX.TXT", "LINUX.FAX"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // No PCX size report means the file was not taken for a picture.
  EXPECT_EQ(run.output.find("PCX Size"), std::string::npos) << run.output;
  Fax fax = ReadFax(Home("LINUX.FAX"));
  // 1 + 69 + 2 = 72 lines split 66 and 6 over two pages.
  EXPECT_EQ(fax.pageCount, 2);
  ASSERT_EQ(fax.decoded.size(), 2u);
  std::vector<std::string> first(lines.begin(), lines.begin() + 66), second(lines.begin() + 66, lines.end());
  EXPECT_EQ(Difference(TextPage(font_, first, 8, false, 1, 1068), fax.decoded[0]), "");
  EXPECT_EQ(Difference(TextPage(font_, second, 8, false, 1, 1068), fax.decoded[1]), "");
}

TEST_F(Rastron, ShortPagesAreNotPadded) {
  WriteFile(Home("ONE.TXT"), "hello\r\n");
  // With /SP a page is only as high as its lines: 8 rows of margin plus 16 for one line gives 24.
  ASSERT_EQ(Run({"ONE.TXT", "ONE.FAX", "/SP"}).exitCode, 0);
  Fax fax = ReadFax(Home("ONE.FAX"));
  EXPECT_EQ(fax.pageCount, 1);
  ASSERT_EQ(fax.decoded.size(), 1u);
  EXPECT_EQ(Difference(TextPage(font_, {"hello"}, 8, false, 1, 24), fax.decoded[0]), "");

  // A carriage return as the very last byte still ends (and draws) its line.
  WriteFile(Home("TWO.TXT"), "hello\r\nlast\r");
  ASSERT_EQ(Run({"TWO.TXT", "TWO.FAX", "/SP"}).exitCode, 0);
  Fax two = ReadFax(Home("TWO.FAX"));
  ASSERT_EQ(two.decoded.size(), 1u);
  // Two lines give 8 + 2 × 16 = 40 rows.
  EXPECT_EQ(Difference(TextPage(font_, {"hello", "last"}, 8, false, 1, 40), two.decoded[0]), "");
}

TEST_F(Rastron, AllPaperFontDrawsBlankPages) {
  // A font of all 0xFF bytes draws every glyph as paper, so any characters, high codes included,
  // make an all-white page.
  WriteBytes(Home("TARNO.FNT"), std::vector<uint8_t>(24576, 0xFF));
  WriteFile(Home("X.TXT"), "XYZ \xDB\xB2\r\n");
  ASSERT_EQ(Run({"X.TXT", "X.FAX"}).exitCode, 0);
  Fax fax = ReadFax(Home("X.FAX"));
  ASSERT_EQ(fax.decoded.size(), 1u);
  EXPECT_EQ(Difference(Bitmap(Width, 1068), fax.decoded[0]), "");
}

TEST_F(Rastron, FontFileIsCheckedBeforeAnyText) {
  struct FontCase {
    std::string name;
    int size;  // -1: no font file
    std::vector<std::string> extra;
    std::string expected;
  };
  std::string fontName = Home("TARNO.FNT");
  // The two sizes one off 24576 are refused as invalid, and a file of the right size is still
  // refused for set 2 (24x32); a missing file first reports I/O error 2.
  std::vector<FontCase> cases = {
      {"missing", -1, {}, "I/O error [2]\n\n\aFatal Error: cannot open font file [" + fontName + "]\n"},
      {"short", 24575, {}, "\n\aFatal Error: Invalid font file [" + fontName + "]\n"},
      {"long", 24577, {}, "\n\aFatal Error: Invalid font file [" + fontName + "]\n"},
      {"no 24x32 set", 24576, {"/F2"}, "\n\aFatal Error: Font set [2] (24x32) is not in font file [" + fontName + "]\n"},
  };
  WriteFile(Home("A.TXT"), "text\r\n");
  for (const FontCase& c : cases) {
    // Removing the font before each case lets the missing case start without one and each size be
    // written fresh.
    std::filesystem::remove(fontName);
    if (c.size >= 0) WriteBytes(fontName, std::vector<uint8_t>(c.size, 0xFF));
    std::vector<std::string> args = {"A.TXT", "A.FAX"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.name << ":\n" << run.output;
    EXPECT_FALSE(FileExists(Home("A.FAX"))) << c.name << ": a failed conversion leaves no file";
  }
}

TEST_F(Rastron, WithoutHomeVariableTheFontIsInTheCurrentDirectory) {
  WriteFile(Home("A.TXT"), "text\r\n");
  // With an empty home argument the font has to be found in the working directory.
  RunResult run = RunRastron({"A.TXT", "A.FAX"}, "", home_);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFax(Home("A.FAX")).pageCount, 1);
}

// ---- command line ----

TEST_F(Rastron, InputNameErrors) {
  // The output is created before the input is opened, as the message order shows, yet no output
  // file may remain after the failure.
  RunResult swapped = Run({"/HR", "LETTER.FAX"});  // input and output are always the first two
  EXPECT_EQ(swapped.exitCode, 1);
  EXPECT_NE(swapped.output.find("Creating [LETTER.FAX] I/O Error [2]\n\n\aFatal Error: cannot open [/HR]\n"),
            std::string::npos)
      << swapped.output;
  EXPECT_FALSE(FileExists(Home("LETTER.FAX")));

  RunResult missing = Run({"NONE.TXT", "OUT.FAX"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("Fatal Error: cannot open [NONE.TXT]"), std::string::npos);

  WriteFile(Home("A.TXT"), "text\r\n");
  RunResult unwritable = Run({"A.TXT", "NODIR/A.FAX"});
  // An output that cannot be written ends with exit code 101, not 1.
  EXPECT_EQ(unwritable.exitCode, 101);
  EXPECT_NE(unwritable.output.find("Error writing file [NODIR/A.FAX]: No such file or directory\n"),
            std::string::npos)
      << unwritable.output;

  // A single parameter prints the banner and the syntax and exits 0.
  RunResult syntax = Run({"ONLY.TXT"});
  EXPECT_EQ(syntax.exitCode, 0);
  // rfind from position 0 tests that the output begins with the banner line.
  EXPECT_EQ(syntax.output.rfind("RASTRON 1.40, TARNO PCX/ASCII to FAX converter utility.\n", 0), 0u);
  EXPECT_NE(syntax.output.find("\n\nSyntax: RASTRON inputfilename outputfilename\n"), std::string::npos);
}

// Linux paths begin with "/" as switches do. The first two parameters are
// always names: a path under a directory called "sp..." or "hdr..." must
// neither shorten the pages nor switch to banner mode.
TEST_F(Rastron, PathsThatLookLikeSwitchesAreNames) {
  // The process id keeps the directory names apart between runs; the directories go in /, and
  // without the right to create them the test is skipped.
  const std::string tag = std::to_string(::getpid());
  const std::string in = "/sp-rastron-" + tag, out = "/hdr-rastron-" + tag;
  std::error_code error;
  if (!std::filesystem::create_directory(in, error) || !std::filesystem::create_directory(out, error)) {
    std::filesystem::remove(in, error);
    GTEST_SKIP() << "needs directories in / (run as root)";
  }
  WriteFile(in + "/letter.txt", "one line\n");
  // The third parameter "/x/y" holds a further "/" and so is a path, not a switch.
  RunResult run = Run({in + "/letter.txt", out + "/letter.fax", "/x/y"});
  // The fax is read before the directories are removed, and assertions come only after the cleanup
  // so a failure leaves nothing in /.
  Fax fax = ReadFax(out + "/letter.fax");
  std::filesystem::remove_all(in);
  std::filesystem::remove_all(out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Creating [" + out + "/letter.fax] "), std::string::npos) << run.output;
  // No banner file was written, so banner mode was not switched on.
  EXPECT_FALSE(FileExists(Home("FAX.HH$")));
  ASSERT_EQ(fax.decoded.size(), 1u);
  EXPECT_EQ(Difference(TextPage(font_, {"one line"}, 8, false, 1, 1068), fax.decoded[0]), "");

  // After the names, a parameter holding a further "/" is a path, not a switch.
  WriteFile(Home("A.TXT"), "text\n");
  ASSERT_EQ(Run({"A.TXT", "A.FAX", "/SP/x"}).exitCode, 0);
  // A full 1068-row page shows "/SP/x" was not taken as /SP.
  EXPECT_EQ(ReadFax(Home("A.FAX")).decoded.at(0).height, 1068);
}

TEST_F(Rastron, AnOldOutputFileIsReplaced) {
  WriteFile(Home("A.TXT"), "text\r\n");
  // The old file is 300000 bytes; a result under 20000 bytes shows it was truncated, not written
  // over in place.
  WriteBytes(Home("A.FAX"), std::vector<uint8_t>(300000, 0x55));
  ASSERT_EQ(Run({"A.TXT", "A.FAX"}).exitCode, 0);
  Fax fax = ReadFax(Home("A.FAX"));
  EXPECT_EQ(fax.pageCount, 1);
  EXPECT_LT(fax.bytes.size(), 20000u);
}

// ---- PCX ----

Bitmap RandomPicture(int width, int height, unsigned seed) {
  // Runs alternate colour from a random start; every third row uses runs of 1 to 12 pixels, the
  // others 1 to 400, so short and long run codes both occur.
  std::mt19937 random(seed);
  Bitmap picture(width, height);
  for (int y = 0; y < height; ++y) {
    bool white = random() % 2;
    int x = 0;
    while (x < width) {
      int run = 1 + static_cast<int>(random() % (y % 3 == 0 ? 12 : 400));
      for (int i = x; i < std::min(x + run, width); ++i) picture.Set(i, y, white);
      x += run;
      white = !white;
    }
  }
  return picture;
}

// What a picture becomes on the fax line: each row continued to pixel 1728
// in the colour of its last coded pixel.
Bitmap OnFaxLine(const Bitmap& picture, int rowBytes) {
  Bitmap line(Width, picture.height);
  // Each row carries rowBytes × 8 coded pixels; bits past the picture width are white padding, and
  // past the coded width the last coded pixel repeats. A 640-wide picture with 80-byte rows copies
  // pixel 639 into 640 to 1727.
  int coded = rowBytes * 8;
  for (int y = 0; y < picture.height; ++y) {
    auto pixel = [&](int x) { return x < picture.width ? picture.White(x, y) : true; };  // padding is white
    for (int x = 0; x < Width; ++x) line.Set(x, y, pixel(std::min(x, coded - 1)));
  }
  return line;
}

TEST_F(Rastron, FullWidthPictureIsOnePage) {
  Bitmap picture = RandomPicture(1728, 2200, 7);
  std::vector<uint8_t> pcx = MakePcx(picture);
  WriteBytes(Home("PIC.PCX"), pcx);
  RunResult run = Run({"PIC.PCX", "PIC.FAX"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The size is reported in whole kilobytes, rounded down by the integer division.
  std::string sizeLine = " PCX Size [" + std::to_string(pcx.size() / 1024) + "K]\n";
  EXPECT_NE(run.output.find("Memavail ["), std::string::npos);
  EXPECT_NE(run.output.find("Creating [PIC.FAX] " + sizeLine + "Bits Wide [1728]  Scan Lines [2200]\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\r[8K]  Memory ["), std::string::npos);
  EXPECT_NE(run.output.find("]\rUpdating page count...Conversion complete.\n"), std::string::npos);
  Fax fax = ReadFax(Home("PIC.FAX"));
  EXPECT_EQ(fax.pageCount, 1);
  EXPECT_EQ(fax.pages.rtcEols, std::vector<int>{6});
  ASSERT_EQ(fax.decoded.size(), 1u);
  // A 2200-row picture of full width stays one page and decodes exactly.
  EXPECT_EQ(Difference(picture, fax.decoded[0]), "");
}

TEST_F(Rastron, NarrowPictureIsContinuedInItsLastColour) {
  Bitmap picture = RandomPicture(640, 300, 11);
  WriteBytes(Home("NARROW.PCX"), MakePcx(picture));
  ASSERT_EQ(Run({"NARROW.PCX", "NARROW.FAX", "/HR"}).exitCode, 0);
  Fax fax = ReadFax(Home("NARROW.FAX"));
  EXPECT_EQ(fax.flags, 1);  // fine only marks the file: no doubled rows
  ASSERT_EQ(fax.decoded.size(), 1u);
  EXPECT_EQ(Difference(OnFaxLine(picture, 80), fax.decoded[0]), "");
}

TEST_F(Rastron, PcxFixturesReadTheSameInNetpbm) {
  Bitmap picture = RandomPicture(640, 40, 3);
  WriteBytes(Home("CHECK.PCX"), MakePcx(picture));
  ASSERT_EQ(std::system(("pcxtoppm " + Home("CHECK.PCX") + " 2>/dev/null | ppmtopgm | pgmtopbm -threshold > " +
                         Home("CHECK.PBM") + " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(Difference(picture, ReadPbm(Home("CHECK.PBM"))), "");
}

TEST_F(Rastron, UnsuitablePicturesAreRefused) {
  struct Refusal {
    std::string name;
    std::vector<uint8_t> pcx;
    std::string message;
  };
  Bitmap small = RandomPicture(64, 4, 5);
  // The 16 × 4 picture is cut to its 128-byte PCX header and followed by a single run: rows of 16
  // pixels are 2 bytes each, so a 5-byte run runs through more than one row end.
  std::vector<uint8_t> twoRowRun = MakePcx(Bitmap(16, 4));
  twoRowRun.resize(128);
  twoRowRun.insert(twoRowRun.end(), {0xC5, 0xFF});  // 5 bytes over 2-byte rows
  std::vector<Refusal> cases = {
      {"4 colours", MakePcx(small, 2, 1), "Only 2-color PCX files can be converted"},
      {"16 colours", MakePcx(small, 1, 4), "Only 2-color PCX files can be converted"},
      {"1729 wide", MakePcx(RandomPicture(1729, 2, 1)), "Page width must be 1728 bits or less"},
      {"rows over 216 bytes", MakePcx(RandomPicture(1600, 2, 1), 1, 1, 300), "Invalid PCX bytes per line [300]"},
      {"run over two row ends", twoRowRun, "Invalid PCX run at scan line [2]"},
  };
  for (const Refusal& c : cases) {
    WriteBytes(Home("BAD.PCX"), c.pcx);
    RunResult run = Run({"BAD.PCX", "BAD.FAX"});
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_NE(run.output.find("\n\aFatal Error: " + c.message + "\n"), std::string::npos) << c.name << ":\n"
                                                                                          << run.output;
    EXPECT_FALSE(FileExists(Home("BAD.FAX"))) << c.name;
  }
  // The width is reported before it is refused.
  WriteBytes(Home("BAD.PCX"), MakePcx(RandomPicture(1729, 2, 1)));
  // The width and row count are printed before the width is refused.
  EXPECT_NE(Run({"BAD.PCX", "BAD.FAX"}).output.find("Bits Wide [1729]  Scan Lines [2]\n"), std::string::npos);
}

// ---- banners ----

TEST_F(Rastron, BannerFileHoldsOneRecordPerLine) {
  for (bool fine : {false, true}) {
    // The input is written under the name read for /PID:2, and the records are read back from
    // FAX2.HH$.
    WriteFile(Home("FAX2.H$$"), "To: JOHN  Pg 01/02\r\nTo: JOHN  Pg 02/02\r\n");
    std::vector<std::string> args = {"/HDR", "/PID:2", "/F1"};
    if (fine) args.push_back("/HR");
    RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Banner mode prints nothing at all.
    EXPECT_EQ(run.output, "");
    std::vector<uint8_t> file = ReadBytes(Home("FAX2.HH$"));
    ASSERT_GT(file.size(), 12u);
    // A record opens with two 0x1A bytes and a 32-bit little-endian offset of its own end, the
    // start of the next record; the coded lines follow from byte 6.
    auto end = [&](std::size_t record) {
      return static_cast<std::size_t>(file[record + 2] | file[record + 3] << 8 | file[record + 4] << 16 |
                                      file[record + 5] << 24);
    };
    std::size_t second = end(0);
    ASSERT_LT(second + 6, file.size());
    // The last record's end offset must equal the file size.
    EXPECT_EQ(end(second), file.size());
    const std::vector<std::string> lines = {"To: JOHN  Pg 01/02", "To: JOHN  Pg 02/02"};
    std::size_t starts[] = {0, second}, ends[] = {second, file.size()};
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(file[starts[r]], 0x1A);
      EXPECT_EQ(file[starts[r] + 1], 0x1A);
      std::vector<uint8_t> lines16(file.begin() + static_cast<long>(starts[r] + 6),
                                   file.begin() + static_cast<long>(ends[r]));
      lines16.insert(lines16.begin(), {0x00, 0x80});  // a leading EOL for the decoder
      Bitmap decoded = DecodePage(lines16, false);
      int text = fine ? 32 : 16;
      // The expected record is its line drawn with the 16-row glyphs and no top margin, plus one
      // row.
      Bitmap expected = TextPage(font_, {lines[r]}, 0, fine, 0, text + 1);
      // Set with false draws black, so the row under the text is black across the whole width.
      for (int x = 0; x < Width; ++x) expected.Set(x, text, false);  // the black line under it
      EXPECT_EQ(Difference(expected, decoded), "") << "record " << r << " fine " << fine;
    }
  }
}

}  // namespace
