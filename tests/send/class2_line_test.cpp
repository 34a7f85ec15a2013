// tarno /SEND through the virtual phone line's Class 2 and Class 2.0 modem
// (whose T.30 is spandsp's) to a real fax machine: the machine must report
// success, and the pages it stored must be the file's pages under the banner.
#include <gtest/gtest.h>

#include <ostream>

#include "faxcheck.h"
#include "run_home.h"
#include "run_program.h"
#include "tarno_run.h"
#include "virtual_line.h"

namespace {

// The modem runs T.30 itself and holds the line while tarno hands over a
// page, so the line may run faster than real time.
const char* LineSpeed = "2";

struct LineCase {
  const char* name;
  const char* classes;      // what the modem answers to AT+FCLASS=?
  const char* rastron;      // RASTRON's switches: resolution, 2D
  bool fine;
  const char* farBitRate;   // what the far machine offers
  const char* label;        // the class in TARNO.LOG
  const char* setup;        // TARNO.CNF's set-up command
};
const char* kLetter = "Page one of the letter.\r\n\x0cPage two, with its own line.\r\n";
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Class2Line : public RunHome, public ::testing::WithParamInterface<LineCase> {
 protected:
  Class2Line() : RunHome("send-line", {"vline.log", "TARNO.LOG"}) {}
};

TEST_P(Class2Line, FarMachineStoresEveryPageUnderItsBanner) {
  const LineCase& c = GetParam();
  InstallFont(Home());
  WriteFile(Path("LETTER.TXT"), kLetter);
  std::vector<std::string> rastron = {"LETTER.TXT", "SEND.FAX"};
  for (std::string s : {"/HR", "/2D"})
    if (std::string(c.rastron).find(s) != std::string::npos) rastron.push_back(s);
  RunResult made = RunRastron(rastron, Home(), Home());
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The emulated modem echoes commands until told otherwise; a Class 2
  // modem takes its +F settings once Class 2 is chosen, which tarno does
  // only when it dials: the set-up command chooses it first.
  WriteFile(Path("TARNO.CNF"), std::string("PO=2\nSS=") + c.setup + "\n");

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Path("got.tif"), "--bit-rate",
                            c.farBitRate, "--classes", c.classes, "--speed-factor", LineSpeed,
                            "--timeout", "90", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.args = {"/SEND", "SEND.FAX", "555.0100"};
  tarno.workDir = Home();
  tarno.timeoutSeconds = 90;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  EXPECT_NE(ReadFile(Path("TARNO.LOG")).find(std::string("  ") + c.label + "\n"), std::string::npos);

  std::string summary;
  const int pageCount = 2;
  std::string expected = vline_test::FarEndSummary("received", pageCount, c.farBitRate, c.fine) + ", 0 bad rows";
  EXPECT_TRUE(vline_test::WaitForText(Path("vline.log"), expected, 1, &summary)) << summary;

  // Each stored page: 16 banner rows, the black line, a white line, then the file's page.
  std::vector<uint8_t> file = ReadBytes(Path("SEND.FAX"));
  const bool twoD = std::string(c.rastron).find("/2D") != std::string::npos;
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), twoD);
  ASSERT_EQ(pages.pages.size(), static_cast<std::size_t>(pageCount));
  for (int page = 0; page < pageCount; ++page) {
    std::string pbm = Path("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::TiffPageToPbm(Path("got.tif"), page + 1, pbm)) << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap original = DecodePage(pages.pages[static_cast<std::size_t>(page)], twoD);
    // The banner: 16 rows of text (32 at fine resolution), a black and a white row.
    const int band = c.fine ? 34 : 18;
    ASSERT_EQ(got.height, original.height + band) << "page " << page + 1;
    bool text = false;
    for (int row = 0; row < band - 2; ++row)
      for (int x = 0; x < got.width && !text; ++x) text = !got.White(x, row);
    EXPECT_TRUE(text) << "page " << page + 1 << " has no banner text";
    EXPECT_EQ(Difference(original, RowsFrom(got, band)), "") << "page " << page + 1;
  }
  std::string faxOut = ReadFile(Path("FAXOUT.LOG"));
  // The rate carries the file's marks (fine, 2D) right after it.
  EXPECT_NE(faxOut.find(std::string(" ") + c.farBitRate), std::string::npos) << faxOut;
  EXPECT_NE(faxOut.find("SEND.FAX     555,0100               2  Finished"), std::string::npos) << faxOut;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, Class2Line,
    ::testing::Values(LineCase{"Class20TwoPagesNormal", "0,1,1.0,2,2.0", "", false, "14400", "class 20", "ATE0"},
                      LineCase{"Class2TwoPagesFine2D", "0,1,2", "/HR /2D", true, "9600", "class 2",
                               "ATE0+FCLASS=2"},
                      LineCase{"Class20TwoPagesFine2D", "0,1,1.0,2,2.0", "/HR /2D", true, "14400",
                               "class 20", "ATE0"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
