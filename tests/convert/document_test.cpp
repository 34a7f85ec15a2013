// PDF and PostScript letters into fax files through Ghostscript: one fax page
// per document page, 1728 pixels wide, an A4 sheet long, in the proportions
// of the fax resolution.
#include <gtest/gtest.h>

#include <filesystem>

#include "faxcheck.h"
#include "run_program.h"

namespace {

// Page n holds n black squares of one inch, an inch and a half apart, on an A4 sheet.
std::string SquaresPostScript(int pages) {
  // The sheet is 595 by 842 points, A4. Page p gets p inch squares of 72 points at x = 72, 180,
  // 288 and so on, 108 points apart, all with their lower edge at y 400. Three pages give 1 + 2 +
  // 3 = 6 rectfill lines.
  std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n";
  for (int page = 1; page <= pages; ++page) {
    for (int n = 0; n < page; ++n) ps += std::to_string(72 + n * 108) + " 400 72 72 rectfill\n";
    ps += "showpage\n";
  }
  return ps;
}

// top and bottom are the first and last rows holding any ink, and stay -1 on a blank page; width
// is the first black run only.
struct Square {
  int count = 0, width = 0, top = -1, bottom = -1;
};
// The black runs of the row through the squares' middle, and the first
// square's height.
Square Squares(const Bitmap& page) {
  Square s;
  // First pass: a row counts as inked at its first non-white pixel, which ends the inner loop; top
  // is set once and bottom on every inked row.
  for (int y = 0; y < page.height; ++y) {
    bool ink = false;
    for (int x = 0; x < page.width && !ink; ++x) ink = !page.White(x, y);
    if (ink && s.top < 0) s.top = y;
    if (ink) s.bottom = y;
  }
  // A blank page returns a count and width of 0.
  if (s.top < 0) return s;
  // All squares share one vertical span, so the row halfway between top and bottom crosses each of
  // them.
  int y = (s.top + s.bottom) / 2, run = 0;
  // x goes one past the width so that a run reaching the right edge is still closed and counted by
  // the else branch.
  for (int x = 0; x <= page.width; ++x) {
    bool black = x < page.width && !page.White(x, y);
    if (black) {
      ++run;
    } else if (run > 0) {
      ++s.count;
      if (s.width == 0) s.width = run;
      run = 0;
    }
  }
  return s;
}

class Document : public ::testing::Test {
 protected:
  // Each test works in its own temporary directory, removed with everything in it afterwards.
  void SetUp() override { dir_ = MakeTempDir("rastron"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(Document, EveryPageBecomesAFaxPage) {
  WriteFile(Path("squares.ps"), SquaresPostScript(3));
  // The PDF is made by ps2pdf from the same PostScript, so both inputs must give the same pages;
  // ps2pdf has to be on PATH.
  ASSERT_EQ(std::system(("ps2pdf " + Path("squares.ps") + " " + Path("letter.pdf")).c_str()), 0);
  struct Case {
    const char* input;
    std::vector<std::string> switches;
    int lines, squareLines;
  };
  // An A4 sheet is 842 / 72 = 11.69 inches long, so about 11.69 × 98 = 1146 lines at normal and
  // 2292 at fine (/HR) resolution; an inch square is 98 or 196 lines high.
  for (const Case& c : {Case{"letter.pdf", {}, 1146, 98}, Case{"letter.pdf", {"/HR"}, 2292, 196},
                        Case{"squares.ps", {}, 1146, 98}, Case{"squares.ps", {"/2D"}, 1146, 98}}) {
    std::vector<std::string> args = {c.input, "LETTER.FAX"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RunResult run = RunRastron(args, dir_, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Page [3] of [3]"), std::string::npos) << run.output;
    std::vector<uint8_t> fax = ReadBytes(Path("LETTER.FAX"));
    ASSERT_GT(fax.size(), 16u);
    // Only the /2D case codes two-dimensionally, and that switch is its only one.
    bool twoDim = !c.switches.empty() && c.switches[0] == "/2D";
    // Header words are little-endian: bytes 12 and 13 hold the page count, byte 14 the flags, 1
    // for fine and 2 for two-dimensional.
    EXPECT_EQ(fax[12] | fax[13] << 8, 3) << c.input;
    EXPECT_EQ(fax[14], (c.lines == 2292 ? 1 : 0) | (twoDim ? 2 : 0));
    // The coded pages start after the 16-byte header; splitting and decoding both need the coding
    // mode.
    FaxPages pages = SplitPages(std::span<const uint8_t>(fax).subspan(16), twoDim);
    ASSERT_EQ(pages.pages.size(), 3u) << c.input;
    for (int n = 0; n < 3; ++n) {
      Bitmap page = DecodePage(pages.pages[static_cast<std::size_t>(n)], twoDim);
      EXPECT_EQ(page.width, 1728);
      EXPECT_NEAR(page.height, c.lines, 1) << c.input << " page " << n + 1;
      Square s = Squares(page);
      EXPECT_EQ(s.count, n + 1) << c.input << " page " << n + 1;
      // An inch is 204 pixels across and 98 or 196 lines down.
      EXPECT_NEAR(s.width, 204, 2) << c.input;
      EXPECT_NEAR(s.bottom - s.top + 1, c.squareLines, 2) << c.input;
    }
  }
}

// With PATH holding only the temporary directory no gs program can be found, so the run must stop
// with exit code 1, the install message and no output file.
TEST_F(Document, WithoutGhostscriptTheMessageSaysWhatToInstall) {
  WriteFile(Path("note.ps"), SquaresPostScript(1));
  ProgramRun run;
  run.program = RASTRON_PROGRAM;
  run.args = {"note.ps", "NOTE.FAX"};
  run.workDir = dir_;
  run.env = {{"PATH", dir_}, {"TARNO", dir_}};
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("Ghostscript (gs) is needed to convert PDF and PostScript files and was not found; "
                               "install the ghostscript package"),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(FileExists(Path("NOTE.FAX")));
}

// The file opens like a PDF but has no PDF body; the run must end in a fatal error and leave no
// output file behind.
TEST_F(Document, ADocumentGhostscriptCannotReadIsRefused) {
  WriteFile(Path("broken.pdf"), "%PDF-1.4\nthis is not a PDF at all\n");
  RunResult run = RunRastron({"broken.pdf", "BROKEN.FAX"}, dir_, dir_);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Fatal Error: "), std::string::npos) << run.output;
  EXPECT_FALSE(FileExists(Path("BROKEN.FAX")));
}

}  // namespace
