// tarno /SEND through the virtual phone line's Class 2 and Class 2.0 modem
// (whose T.30 is spandsp's) to a real fax machine: the machine must report
// success, and the pages it stored must be the file's pages under the banner.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "faxcheck.h"
#include "harness.h"
#include "run_program.h"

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

class Class2Line : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override { home_ = MakeTempDir("send-line"); }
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

TEST_P(Class2Line, FarMachineStoresEveryPageUnderItsBanner) {
  const LineCase& c = GetParam();
  WriteBytes(Home("TARNO.FNT"), ReadBytes(TARNO_FONT));
  WriteText(Home("LETTER.TXT"), kLetter);
  std::vector<std::string> rastron = {"LETTER.TXT", "SEND.FAX"};
  for (std::string s : {"/HR", "/2D"})
    if (std::string(c.rastron).find(s) != std::string::npos) rastron.push_back(s);
  RunResult made = RunRastron(rastron, home_, home_);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The emulated modem echoes commands until told otherwise; a Class 2
  // modem takes its +F settings once Class 2 is chosen, which tarno does
  // only when it dials: the set-up command chooses it first.
  WriteFile(Home("TARNO.CNF"), std::string("PO=2\nSS=") + c.setup + "\n");

  const std::string tty = Home("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Home("got.tif"), "--bit-rate",
                            c.farBitRate, "--classes", c.classes, "--speed-factor", LineSpeed,
                            "--timeout", "90", "-v"},
                           Home("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  tarno.args = {"/SEND", "SEND.FAX", "555.0100"};
  tarno.workDir = home_;
  tarno.env = {{"TARNO", home_}, {"TARNO_PORT_2", tty}};
  tarno.unsetEnv = {"FAX"};
  tarno.timeoutSeconds = 90;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  EXPECT_NE(ReadFile(Home("TARNO.LOG")).find(std::string("  ") + c.label + "\n"), std::string::npos);

  std::string summary;
  const int pageCount = 2;
  std::string expected = std::string("far end received 2 pages at ") + c.farBitRate + " bit/s, " +
                         (c.fine ? "fine" : "normal") + " resolution, 0 bad rows";
  EXPECT_TRUE(vline_test::WaitForText(Home("vline.log"), expected, 1, &summary)) << summary;

  // Each stored page: 16 banner rows, the black line, a white line, then the file's page.
  std::vector<uint8_t> file = ReadBytes(Home("SEND.FAX"));
  const bool twoD = std::string(c.rastron).find("/2D") != std::string::npos;
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), twoD);
  ASSERT_EQ(pages.pages.size(), static_cast<std::size_t>(pageCount));
  ASSERT_TRUE(vline_test::Shell("tiffsplit " + vline_test::Quote(Home("got.tif")) + " " +
                                vline_test::Quote(Home("got-"))));
  for (int page = 0; page < pageCount; ++page) {
    std::string part = Home(std::string("got-aa") + static_cast<char>('a' + page) + ".tif");
    std::string pbm = Home("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::Shell("tifftopnm " + vline_test::Quote(part) + " > " + vline_test::Quote(pbm) +
                                  " 2>/dev/null")) << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap original = DecodePage(pages.pages[static_cast<std::size_t>(page)], twoD);
    // The banner: 16 rows of text (32 at fine resolution), a black and a white row.
    const int band = c.fine ? 34 : 18;
    ASSERT_EQ(got.height, original.height + band) << "page " << page + 1;
    bool text = false;
    for (int row = 0; row < band - 2; ++row)
      for (int x = 0; x < got.width && !text; ++x) text = !got.White(x, row);
    EXPECT_TRUE(text) << "page " << page + 1 << " has no banner text";
    Bitmap rest(got.width, original.height);
    std::copy(got.bits.begin() + band * got.RowBytes(), got.bits.end(), rest.bits.begin());
    EXPECT_EQ(Difference(original, rest), "") << "page " << page + 1;
  }
  std::string faxOut = ReadFile(Home("FAXOUT.LOG"));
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
