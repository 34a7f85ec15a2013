// A PDF letter made by Ghostscript, converted by RASTRON and sent by tarno
// through the virtual line to a real fax machine: every page arrives, in
// order, as the fax file holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "faxcheck.h"
#include "harness.h"
#include "run_program.h"

namespace {

class DocumentLine : public ::testing::Test {
 protected:
  void SetUp() override { home_ = MakeTempDir("document-line"); }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* log : {"vline.log", "TARNO.LOG"})
        if (std::filesystem::exists(Home(log)))
          std::cerr << "---- " << log << "\n" << std::ifstream(Home(log)).rdbuf() << "\n";
    } else {
      std::filesystem::remove_all(home_);
    }
  }
  std::string Home(const std::string& name) const { return home_ + "/" + name; }
  std::string home_;
};

TEST_F(DocumentLine, ThreePagePdfArrivesPageByPage) {
  // Page n: its number in large type and n black bars.
  std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 60 scalefont setfont\n";
  for (int page = 1; page <= 3; ++page) {
    ps += "72 700 moveto (Page " + std::to_string(page) + ") show\n";
    for (int n = 0; n < page; ++n) ps += std::to_string(72 + n * 100) + " 300 60 200 rectfill\n";
    ps += "showpage\n";
  }
  WriteText(Home("letter.ps"), ps);
  ASSERT_TRUE(vline_test::Shell("ps2pdf " + vline_test::Quote(Home("letter.ps")) + " " +
                                vline_test::Quote(Home("letter.pdf"))));
  RunResult made = RunRastron({"letter.pdf", "SEND.FAX"}, home_, home_);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  WriteBytes(Home("TARNO.FNT"), ReadBytes(TARNO_FONT));
  WriteFile(Home("TARNO.CNF"), "PO=2\nSS=ATE0\n");

  const std::string tty = Home("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Home("got.tif"), "--timeout", "120", "-v"},
                           Home("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  tarno.args = {"/SEND", "SEND.FAX", "555.0100", "/C1"};
  tarno.workDir = home_;
  tarno.env = {{"TARNO", home_}, {"TARNO_PORT_2", tty}};
  tarno.unsetEnv = {"FAX"};
  tarno.timeoutSeconds = 120;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  std::string summary;
  EXPECT_TRUE(vline_test::WaitForText(Home("vline.log"), "far end received 3 pages", 1, &summary)) << summary;

  std::vector<uint8_t> file = ReadBytes(Home("SEND.FAX"));
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  ASSERT_EQ(pages.pages.size(), 3u);
  ASSERT_TRUE(vline_test::Shell("tiffsplit " + vline_test::Quote(Home("got.tif")) + " " +
                                vline_test::Quote(Home("got-"))));
  for (int page = 0; page < 3; ++page) {
    std::string part = Home(std::string("got-aa") + static_cast<char>('a' + page) + ".tif");
    std::string pbm = Home("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::Shell("tifftopnm " + vline_test::Quote(part) + " > " + vline_test::Quote(pbm) +
                                  " 2>/dev/null"))
        << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap sent = DecodePage(pages.pages[static_cast<std::size_t>(page)], false);
    // Under the banner (16 rows, a black and a white line) the page as sent.
    ASSERT_EQ(got.height, sent.height + 18) << "page " << page + 1;
    Bitmap rest(got.width, sent.height);
    std::copy(got.bits.begin() + 18 * got.RowBytes(), got.bits.end(), rest.bits.begin());
    EXPECT_EQ(Difference(sent, rest), "") << "page " << page + 1;
    // n bars on page n: count the black runs across the bars' middle.
    int y = 0;
    for (int row = sent.height - 1; row >= 0 && y == 0; --row)
      for (int x = 0; x < 800 && y == 0; ++x)
        if (!sent.White(x, row)) y = row - 20;
    int bars = 0;
    for (int x = 1; x < sent.width; ++x) bars += !sent.White(x, y) && sent.White(x - 1, y);
    EXPECT_EQ(bars, page + 1) << "page " << page + 1;
  }
}

}  // namespace
