// tarno /SEND /C1 through the virtual phone line to a real fax machine
// (spandsp's T.30): the machine must report success, and the pages it stored
// must be the file's pages under the banner.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "faxcheck.h"
#include "harness.h"
#include "run_program.h"

namespace {

// The line runs in real time: TARNO waits 300 ms before every modem
// command, and a faster line would let the far machine's frames pile up
// in the emulated modem before "AT+FRH=3" asks for them.
const char* LineSpeed = "1";

struct LineCase {
  const char* name;
  const char* sendMode;     // "/SEND" or "/SEND:maxdce"
  const char* farBitRate;   // what the far machine offers
  const char* text;         // the letter; each form feed starts a page
  int pages;
  const char* rate;         // the rate the pages travel at
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Class1Line : public ::testing::TestWithParam<LineCase> {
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

TEST_P(Class1Line, FarMachineStoresEveryPageUnderItsBanner) {
  const LineCase& c = GetParam();
  WriteBytes(Home("TARNO.FNT"), ReadBytes(TARNO_FONT));
  WriteText(Home("LETTER.TXT"), c.text);
  RunResult made = RunRastron({"LETTER.TXT", "SEND.FAX"}, home_, home_);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The emulated modem echoes commands until told otherwise.
  WriteFile(Home("TARNO.CNF"), "PO=2\nSS=ATE0\n");

  const std::string tty = Home("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Home("got.tif"), "--bit-rate",
                            c.farBitRate, "--speed-factor", LineSpeed, "--timeout", "90", "-v"},
                           Home("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  tarno.args = {c.sendMode, "SEND.FAX", "555.0100", "/C1"};
  tarno.workDir = home_;
  tarno.env = {{"TARNO", home_}, {"TARNO_PORT_2", tty}};
  tarno.unsetEnv = {"FAX"};
  tarno.timeoutSeconds = 90;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  EXPECT_NE(result.output.find("Class 1 operation forced by user."), std::string::npos);

  std::string summary;
  std::string expected = "far end received " + std::to_string(c.pages) + (c.pages == 1 ? " page" : " pages") +
                         " at " + c.rate + " bit/s, normal resolution, 0 bad rows";
  EXPECT_TRUE(vline_test::WaitForText(Home("vline.log"), expected, 1, &summary)) << summary;

  // Each stored page: 16 banner rows, the black line, a white line, then the file's page.
  std::vector<uint8_t> file = ReadBytes(Home("SEND.FAX"));
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  ASSERT_EQ(pages.pages.size(), static_cast<std::size_t>(c.pages));
  ASSERT_TRUE(vline_test::Shell("tiffsplit " + vline_test::Quote(Home("got.tif")) + " " +
                                vline_test::Quote(Home("got-"))));
  for (int page = 0; page < c.pages; ++page) {
    std::string part = Home(std::string("got-aa") + static_cast<char>('a' + page) + ".tif");
    std::string pbm = Home("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::Shell("tifftopnm " + vline_test::Quote(part) + " > " + vline_test::Quote(pbm) +
                                  " 2>/dev/null")) << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap original = DecodePage(pages.pages[static_cast<std::size_t>(page)], false);
    ASSERT_EQ(got.height, original.height + 18) << "page " << page + 1;
    bool text = false;
    for (int row = 0; row < 16; ++row)
      for (int x = 0; x < got.width && !text; ++x) text = !got.White(x, row);
    EXPECT_TRUE(text) << "page " << page + 1 << " has no banner text";
    Bitmap rest(got.width, original.height);
    std::copy(got.bits.begin() + 18 * got.RowBytes(), got.bits.end(), rest.bits.begin());
    EXPECT_EQ(Difference(original, rest), "") << "page " << page + 1;
  }
  std::string faxOut = ReadFile(Home("FAXOUT.LOG"));
  EXPECT_NE(faxOut.find(std::string(" ") + c.rate + " SEND.FAX     555,0100"), std::string::npos) << faxOut;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Class1Line,
    ::testing::Values(LineCase{"TwoPagesAt14400", "/SEND", "14400",
                               "Page one of the letter.\r\n\x0cPage two, with its own line.\r\n", 2, "14400"},
                      LineCase{"CappedAt9600ByTheCommandLine", "/SEND:9600", "14400", "A one-page note.\r\n", 1,
                               "9600"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
