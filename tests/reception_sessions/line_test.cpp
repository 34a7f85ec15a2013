// Class 1 receptions from a real fax machine: the virtual line's far end
// (spandsp) sends a TIFF, tarno runs the answering side of T.30 itself and
// the file it keeps must hold the very pictures that were sent.
//
// In the /FHAY mode the mailer has already answered the call: the test
// plays that mailer (Class 1, waits for RING, ATA, CONNECT) and then starts
// tarno on the same line, which begins with its CSI and DIS at once. In host
// mode tarno answers the ring itself.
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

// Line time twice real time: fast, yet the modem commands still meet the
// frames they answer on a busy machine.
const char kSpeed[] = "2";

struct LineCase {
  const char* name;
  int bitRate;
  bool fine;
  int pages;
  bool host;  // tarno answers the call itself instead of a mailer
  // At real time and with TARNO's default timing (no /DW): the caller's
  // first training check must be caught.
  bool realTime = false;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Class1Line : public RunHome, public ::testing::WithParamInterface<LineCase> {
 protected:
  Class1Line() : RunHome("rx1", {"vline.log", "TARNO.LOG"}) {}
};

TEST_P(Class1Line, ReceivesTheFarMachinesPages) {
  const LineCase& c = GetParam();
  std::vector<Bitmap> pictures;
  std::vector<std::string> tiffs;
  for (int p = 0; p < c.pages; ++p) {
    pictures.push_back(RandomRuns(c.fine ? 160 : 80, 7 + p));
    std::string pbm = Path("page" + std::to_string(p) + ".pbm");
    tiffs.push_back(Path("page" + std::to_string(p) + ".tif"));
    WritePbm(pbm, pictures.back());
    ASSERT_TRUE(vline_test::PbmToTiff(pbm, tiffs.back(), c.fine, true));
  }
  ASSERT_TRUE(vline_test::JoinTiffs(tiffs, Path("far.tif")));

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-send", Path("far.tif"), "--bit-rate",
                            std::to_string(c.bitRate), "--speed-factor", c.realTime ? "1" : kSpeed, "--timeout",
                            "150", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));

  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.timeoutSeconds = 150;
  // /DW is the old way of asking for the training command without a pause;
  // the faster-than-real-time cases keep it, the real-time case goes
  // without it.
  const char* timing = c.realTime ? "/NS" : "/DW";
  std::unique_ptr<PortUser> mailer;  // the mailer's side of the answer, kept open while tarno works
  if (c.host) {
    // A Class 1 modem answers with a bare CONNECT.
    std::ofstream(Path("TARNO.CNF")) << "PO=2\nIN=ATE0\nIN=AT+FCLASS=1\nAN=ATA\nFF=" << Home() << "\n";
    tarno.args = {"/HOST", "/NS", timing};
  } else {
    mailer = std::make_unique<PortUser>(tty, B19200);
    ASSERT_TRUE(mailer->ok());
    ASSERT_TRUE(mailer->Command("ATE0", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->Command("AT+FCLASS=1", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->WaitForAnswer("RING", 30)) << mailer->seen();
    ASSERT_TRUE(mailer->Command("ATA", "CONNECT", 30)) << mailer->seen();
    tarno.args = {"/FHAY", Home(), "2", "Z", "/NS", timing};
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
  EXPECT_NE(log.find("  class 1\n"), std::string::npos);
  // One DCS and one training check: the first was caught.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("  dcs frame\n"), 1) << log;
  EXPECT_EQ(count("  train quality=["), 1) << log;
  EXPECT_NE(log.find(c.pages > 1 ? "  mps frame\n" : "  eop frame\n"), std::string::npos);
  EXPECT_NE(log.find("  all pages received\n"), std::string::npos);
  std::string faxin = ReadFile(Path("FAXIN.LOG"));
  EXPECT_NE(faxin.find(std::to_string(c.bitRate) + (c.fine ? "*" : " ") + "FAX0001.FAX"), std::string::npos) << faxin;
}

INSTANTIATE_TEST_SUITE_P(Rates, Class1Line,
                         ::testing::Values(LineCase{"TwoPages14400Fine", 14400, true, 2, false},
                                           LineCase{"OnePage9600Normal", 9600, false, 1, false},
                                           LineCase{"HostAnswersOnePage4800Fine", 4800, true, 1, true},
                                           LineCase{"RealTimeTwoPages14400", 14400, false, 2, false, true}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
