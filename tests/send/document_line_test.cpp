// A PDF letter made by Ghostscript, converted by RASTRON and sent by tarno
// through the virtual line to a real fax machine: every page arrives, in
// order, as the fax file holds it.
#include <gtest/gtest.h>

#include "faxcheck.h"
#include "run_home.h"
#include "run_program.h"
#include "tarno_run.h"
#include "virtual_line.h"

namespace {

class DocumentLine : public RunHome {
 protected:
  DocumentLine() : RunHome("document-line", {"vline.log", "TARNO.LOG"}) {}
};

TEST_F(DocumentLine, ThreePagePdfArrivesPageByPage) {
  // Page n: its number in large type and n black bars.
  std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 60 scalefont setfont\n";
  for (int page = 1; page <= 3; ++page) {
    ps += "72 700 moveto (Page " + std::to_string(page) + ") show\n";
    for (int n = 0; n < page; ++n) ps += std::to_string(72 + n * 100) + " 300 60 200 rectfill\n";
    ps += "showpage\n";
  }
  WriteFile(Path("letter.ps"), ps);
  ASSERT_TRUE(vline_test::Shell("ps2pdf " + vline_test::Quote(Path("letter.ps")) + " " +
                                vline_test::Quote(Path("letter.pdf"))));
  RunResult made = RunRastron({"letter.pdf", "SEND.FAX"}, Home(), Home());
  ASSERT_EQ(made.exitCode, 0) << made.output;
  InstallFont(Home());
  WriteFile(Path("TARNO.CNF"), "PO=2\nSS=ATE0\n");

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Path("got.tif"), "--timeout", "120", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.args = {"/SEND", "SEND.FAX", "555.0100", "/C1"};
  tarno.workDir = Home();
  tarno.timeoutSeconds = 120;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  std::string summary;
  EXPECT_TRUE(vline_test::WaitForText(Path("vline.log"), "far end received 3 pages", 1, &summary)) << summary;

  std::vector<uint8_t> file = ReadBytes(Path("SEND.FAX"));
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  ASSERT_EQ(pages.pages.size(), 3u);
  for (int page = 0; page < 3; ++page) {
    std::string pbm = Path("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::TiffPageToPbm(Path("got.tif"), page + 1, pbm)) << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap sent = DecodePage(pages.pages[static_cast<std::size_t>(page)], false);
    // Under the banner (16 rows, a black and a white line) the page as sent.
    ASSERT_EQ(got.height, sent.height + 18) << "page " << page + 1;
    EXPECT_EQ(Difference(sent, RowsFrom(got, 18)), "") << "page " << page + 1;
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
