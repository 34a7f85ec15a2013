// Class 2 and Class 2.0 receptions from a real fax machine: the virtual
// line's modem runs spandsp's T.30 and tarno drives it with +FDR as it would
// a sysop's modem; the file it keeps must hold the very pictures sent.
//
// In the rear-end modes a mailer has answered the call and seen the modem's
// first report ("+FCON", "+FCO" or "FAX"; the slow-machine modes read on to
// the "OK"), then tarno takes over the line. In host mode tarno answers the
// ring itself with its default answer command, "AT+FAA=1;A".
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "faxcheck.h"
#include "port_user.h"
#include "received_pages.h"
#include "run_home.h"
#include "run_program.h"
#include "tarno_run.h"
#include "virtual_line.h"

namespace {

const char kSpeed[] = "2";

struct LineCase {
  const char* name;
  const char* mode;         // tarno's first parameter; "/HOST" for host mode
  const char* fclass;       // "2" or "2.0"
  const char* mailerWaits;  // the mailer's last answer before tarno starts
  int bitRate;
  bool fine;
  int pages;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Class2Line : public RunHome, public ::testing::WithParamInterface<LineCase> {
 protected:
  Class2Line() : RunHome("rx2", {"vline.log", "TARNO.LOG"}) {}
};

TEST_P(Class2Line, ReceivesTheFarMachinesPages) {
  const LineCase& c = GetParam();
  const bool host = std::string(c.mode) == "/HOST";
  std::vector<Bitmap> pictures;
  std::vector<std::string> tiffs;
  for (int p = 0; p < c.pages; ++p) {
    pictures.push_back(RandomRuns(c.fine ? 160 : 80, 11 + p));
    std::string pbm = Path("page" + std::to_string(p) + ".pbm");
    tiffs.push_back(Path("page" + std::to_string(p) + ".tif"));
    WritePbm(pbm, pictures.back());
    ASSERT_TRUE(vline_test::PbmToTiff(pbm, tiffs.back(), c.fine, true));
  }
  ASSERT_TRUE(vline_test::JoinTiffs(tiffs, Path("far.tif")));

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-send", Path("far.tif"), "--bit-rate",
                            std::to_string(c.bitRate), "--speed-factor", kSpeed, "--timeout", "150", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));

  const std::string fclass = std::string("AT+FCLASS=") + c.fclass;
  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.timeoutSeconds = 150;
  std::unique_ptr<PortUser> mailer;  // the mailer's side of the answer, kept open while tarno works
  if (host) {
    std::ofstream(Path("TARNO.CNF")) << "PO=2\nIN=ATE0\nIN=" << fclass << "\nFF=" << Home() << "\n";
    tarno.args = {"/HOST", "/NS"};
  } else {
    mailer = std::make_unique<PortUser>(tty, B19200);
    ASSERT_TRUE(mailer->ok());
    ASSERT_TRUE(mailer->Command("ATE0", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->Command(fclass + ";+FCR=1;+FAA=1", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->WaitForAnswer("RING", 30)) << mailer->seen();
    ASSERT_TRUE(mailer->Command("ATA", c.mailerWaits, 30)) << mailer->seen();
    tarno.args = {c.mode, Home(), "2", "Z", "/NS"};
  }
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 4) << result.output;
  EXPECT_EQ(line.Wait(40), 0);

  std::string summary;
  std::string expected = vline_test::FarEndSummary("sent", c.pages, std::to_string(c.bitRate), c.fine);
  EXPECT_TRUE(vline_test::WaitForText(Path("vline.log"), expected, 1, &summary)) << expected;

  std::vector<uint8_t> file = ReadBytes(Path("FAX0001.FAX"));
  ASSERT_GT(file.size(), 16u) << result.output;
  std::vector<std::vector<uint8_t>> pages = PagesOf(std::vector<uint8_t>(file.begin() + 16, file.end()));
  ASSERT_EQ(pages.size(), pictures.size()) << result.output;
  for (std::size_t p = 0; p < pictures.size(); ++p)
    EXPECT_EQ(Difference(pictures[p], DecodePage(pages[p], false)), "") << "page " << p + 1;

  std::string log = ReadFile(Path("TARNO.LOG"));
  EXPECT_NE(log.find(std::string(c.fclass) == "2" ? "  class 2\n" : "  class 20\n"), std::string::npos);
  EXPECT_NE(log.find("  all pages received\n"), std::string::npos);
  std::string faxin = ReadFile(Path("FAXIN.LOG"));
  EXPECT_NE(faxin.find(std::to_string(c.bitRate) + (c.fine ? "*" : " ") + "FAX0001.FAX"), std::string::npos) << faxin;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Class2Line,
    ::testing::Values(LineCase{"RearFconTwoPages14400Fine", "/FCON", "2", "OK", 14400, true, 2},
                      LineCase{"RearFastOnePage9600Normal", "/FAST", "2", "+FCON", 9600, false, 1},
                      LineCase{"RearFcoOnePage14400Normal", "/FCO", "2.0", "+FCO", 14400, false, 1},
                      LineCase{"RearFcosTwoPages9600Fine", "/FCOS", "2.0", "OK", 9600, true, 2},
                      LineCase{"RearFaxOnePage14400Fine", "/FAX", "2", "FAX", 14400, true, 1},
                      LineCase{"HostClass2TwoPages9600Normal", "/HOST", "2", "", 9600, false, 2},
                      LineCase{"HostClass20OnePage14400Fine", "/HOST", "2.0", "", 14400, true, 1}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
