// tarno /SEND /C1 through the virtual phone line to a real fax machine
// (spandsp's T.30): the machine must report success, and the pages it stored
// must be the file's pages under the banner.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>

#include "faxcheck.h"
#include "run_home.h"
#include "run_program.h"
#include "tarno_run.h"
#include "virtual_line.h"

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

class Class1Line : public RunHome, public ::testing::WithParamInterface<LineCase> {
 protected:
  Class1Line() : RunHome("send-line", {"vline.log", "TARNO.LOG"}) {}
};

TEST_P(Class1Line, FarMachineStoresEveryPageUnderItsBanner) {
  const LineCase& c = GetParam();
  InstallFont(Home());
  WriteFile(Path("LETTER.TXT"), c.text);
  RunResult made = RunRastron({"LETTER.TXT", "SEND.FAX"}, Home(), Home());
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The emulated modem echoes commands until told otherwise.
  WriteFile(Path("TARNO.CNF"), "PO=2\nSS=ATE0\n");

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Path("got.tif"), "--bit-rate",
                            c.farBitRate, "--speed-factor", LineSpeed, "--timeout", "90", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.args = {c.sendMode, "SEND.FAX", "555.0100", "/C1"};
  tarno.workDir = Home();
  tarno.timeoutSeconds = 90;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  EXPECT_NE(result.output.find("Class 1 operation forced by user."), std::string::npos);

  std::string summary;
  std::string expected = vline_test::FarEndSummary("received", c.pages, c.rate, false) + ", 0 bad rows";
  EXPECT_TRUE(vline_test::WaitForText(Path("vline.log"), expected, 1, &summary)) << summary;

  // Each stored page: 16 banner rows, the black line, a white line, then the file's page.
  std::vector<uint8_t> file = ReadBytes(Path("SEND.FAX"));
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  ASSERT_EQ(pages.pages.size(), static_cast<std::size_t>(c.pages));
  for (int page = 0; page < c.pages; ++page) {
    std::string pbm = Path("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::TiffPageToPbm(Path("got.tif"), page + 1, pbm)) << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap original = DecodePage(pages.pages[static_cast<std::size_t>(page)], false);
    ASSERT_EQ(got.height, original.height + 18) << "page " << page + 1;
    bool text = false;
    for (int row = 0; row < 16; ++row)
      for (int x = 0; x < got.width && !text; ++x) text = !got.White(x, row);
    EXPECT_TRUE(text) << "page " << page + 1 << " has no banner text";
    EXPECT_EQ(Difference(original, RowsFrom(got, 18)), "") << "page " << page + 1;
  }
  std::string faxOut = ReadFile(Path("FAXOUT.LOG"));
  EXPECT_NE(faxOut.find(std::string(" ") + c.rate + " SEND.FAX     555,0100"), std::string::npos) << faxOut;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Class1Line,
    ::testing::Values(LineCase{"TwoPagesAt14400", "/SEND", "14400",
                               "Page one of the letter.\r\n\x0cPage two, with its own line.\r\n", 2, "14400"},
                      LineCase{"CappedAt9600ByTheCommandLine", "/SEND:9600", "14400", "A one-page note.\r\n", 1,
                               "9600"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The peer matrix against spandsp's fax machine: five pages, text and a
// dithered picture, at every rate the far machine can be held to, in real
// time (the timing of the modem commands is the subject). Rates the far
// machine cannot name in its DIS (12000, 7200, 2400) cost one refused
// training. Slow rates carry normal-resolution pages, so that the calls
// stay short; bench/peer_matrix.sh runs every rate in both resolutions.
struct MatrixCase {
  const char* name;
  int rate;
  bool fine;
};
void PrintTo(const MatrixCase& c, std::ostream* out) { *out << c.name; }

class LineHome : public RunHome {
 protected:
  LineHome()
      : RunHome("send-peers", {"vline.log", "TARNO.LOG", "efax.log", "tarno.out", "host.out", "far/TARNO.LOG"}) {}
};
class Class1Matrix : public LineHome, public ::testing::WithParamInterface<MatrixCase> {};

// A grey ramp, ordered-dithered: runs of every length, many code words.
Bitmap DitheredPicture(int rows, int phase) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Bitmap picture(1728, rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < picture.width; ++x) {
      int level = ((x + phase * 97) % 1728) * 17 / 1728;
      picture.Set(x, y, level > bayer[y % 4][x % 4]);
    }
  return picture;
}

TEST_P(Class1Matrix, FiveMixedPagesArriveExactly) {
  const MatrixCase& c = GetParam();
  InstallFont(Home());
  const std::string resolution = c.fine ? "/HR" : "";
  auto convert = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("/SP");
    if (c.fine) all.push_back(resolution);
    RunResult made = RunRastron(all, Home(), Home());
    EXPECT_EQ(made.exitCode, 0) << made.output;
  };
  WriteFile(Path("LETTER.TXT"),
            "Page one: a short letter.\r\n\x0cPage two, with\r\nthree\r\nlines.\r\n\x0cPage three ends it.\r\n");
  convert({"LETTER.TXT", "TEXT.FAX"});
  // A dithered row codes to some 400 bytes: short pictures keep slow calls short.
  WriteBytes(Path("A.PCX"), MakePcx(DitheredPicture(20, 0)));
  WriteBytes(Path("B.PCX"), MakePcx(DitheredPicture(12, 5)));
  convert({"A.PCX", "A.FAX"});
  convert({"B.PCX", "B.FAX"});
  // One file of five pages: the text, then the two pictures.
  std::vector<uint8_t> file = ReadBytes(Path("TEXT.FAX"));
  for (const char* part : {"A.FAX", "B.FAX"}) {
    std::vector<uint8_t> more = ReadBytes(Path(part));
    file.insert(file.end(), more.begin() + 16, more.end());
  }
  file[12] = 5;
  file[13] = 0;
  WriteBytes(Path("SEND.FAX"), file);
  WriteFile(Path("TARNO.CNF"), "PO=2\nSS=ATE0\n");

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-receive", Path("got.tif"), "--bit-rate",
                            std::to_string(c.rate), "--speed-factor", "1", "--timeout", "280", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));
  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.args = {"/SEND", "SEND.FAX", "555.0100", "/C1"};
  tarno.workDir = Home();
  tarno.timeoutSeconds = 280;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(line.Wait(30), 0);
  std::string summary;
  std::string expected = vline_test::FarEndSummary("received", 5, std::to_string(c.rate), c.fine) + ", 0 bad rows";
  EXPECT_TRUE(vline_test::WaitForText(Path("vline.log"), expected, 1, &summary)) << summary;

  // Every stored page ends with the file's page, row for row, under TARNO's banner.
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  ASSERT_EQ(pages.pages.size(), 5u);
  for (int page = 0; page < 5; ++page) {
    std::string pbm = Path("got" + std::to_string(page) + ".pbm");
    ASSERT_TRUE(vline_test::TiffPageToPbm(Path("got.tif"), page + 1, pbm)) << "page " << page + 1;
    Bitmap got = ReadPbm(pbm);
    Bitmap original = DecodePage(pages.pages[static_cast<std::size_t>(page)], false);
    ASSERT_GT(got.height, original.height) << "page " << page + 1;
    const int banner = got.height - original.height;
    EXPECT_EQ(banner, c.fine ? 34 : 18) << "page " << page + 1;
    EXPECT_EQ(Difference(original, RowsFrom(got, banner)), "") << "page " << page + 1;
  }
  std::string faxOut = ReadFile(Path("FAXOUT.LOG"));
  EXPECT_NE(faxOut.find(std::to_string(c.rate) + (c.fine ? "*" : " ") + "SEND.FAX     555,0100               5  Finished"),
            std::string::npos) << faxOut;
}

INSTANTIATE_TEST_SUITE_P(
    PeerMatrix, Class1Matrix,
    ::testing::Values(MatrixCase{"At14400Fine", 14400, true}, MatrixCase{"At12000Normal", 12000, false},
                      MatrixCase{"At9600Fine", 9600, true}, MatrixCase{"At7200Normal", 7200, false},
                      MatrixCase{"At4800Normal", 4800, false}, MatrixCase{"At2400Normal", 2400, false}),
    [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

// Other fax programs as the far end, through a second emulated modem, in
// real time: TARNO sends to efax and to another TARNO in host mode, and
// efax sends to TARNO. Each side must end well (efax with exit code 0) and
// every page must arrive exactly.
enum class Peer { EfaxReceives, TarnoReceives, EfaxSends };
struct PeerCase {
  const char* name;
  Peer peer;
  int rate;
};
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

class Class1PeerCall : public LineHome, public ::testing::WithParamInterface<PeerCase> {};

// The rate digit of a capability list (Class 2 numbering).
std::string RateDigit(int rate) { return std::to_string(rate / 2400 - 1); }

TEST_P(Class1PeerCall, PagesArriveExactlyAndBothSidesSucceed) {
  const PeerCase& c = GetParam();
  const std::string ttyA = Path("ttyA"), ttyB = Path("ttyB");
  vline_test::Process line({VLINE_PROGRAM, "--pty", ttyA, "--far-modem", ttyB, "--speed-factor", "1",
                            "--timeout", "200", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(ttyA, 20));
  ASSERT_TRUE(vline_test::WaitForPath(ttyB, 20));
  const std::string rate = std::to_string(c.rate);

  if (c.peer == Peer::EfaxSends) {
    // TARNO answers in host mode; efax calls with a picture (a PBM is fine
    // resolution to efax) and must end with exit code 0.
    const Bitmap picture = DitheredPicture(100, 3);
    WritePbm(Path("page.pbm"), picture);
    WriteFile(Path("TARNO.CNF"), "PO=2\nIN=ATE0\nIN=AT+FCLASS=1\nAN=ATA\nFF=" + Home() + "\n");
    vline_test::Process tarno({"env", "TARNO=" + Home(), "TARNO_PORT_2=" + ttyA, TARNO_PROGRAM, "/HOST", "/NS"},
                              Path("tarno.out"));
    // The line rings every 6 s until TARNO, once set up, answers.
    ASSERT_TRUE(vline_test::WaitForPath(Path("TARNO.LOG"), 30));
    vline_test::Process efax({"efax", "-d", ttyB, "-o1", "-c", "1," + RateDigit(c.rate) + ",0,2,0,0,0,0", "-h", "",
                              "-t", "5550100", Path("page.pbm")},
                             Path("efax.log"));
    EXPECT_EQ(efax.Wait(200), 0) << ReadFile(Path("efax.log"));
    EXPECT_EQ(tarno.Wait(60), 4) << ReadFile(Path("tarno.out"));
    EXPECT_EQ(line.Wait(30), 0);
    std::vector<uint8_t> file = ReadBytes(Path("FAX0001.FAX"));
    ASSERT_GT(file.size(), 16u);
    FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
    ASSERT_EQ(pages.pages.size(), 1u);
    Bitmap got = DecodePage(pages.pages[0], false);
    ASSERT_EQ(got.height, picture.height + 20);  // efax's blank band at fine resolution
    EXPECT_EQ(Difference(picture, RowsFrom(got, 20)), "");
    EXPECT_NE(ReadFile(Path("FAXIN.LOG")).find(rate + "*FAX0001.FAX"), std::string::npos);
    return;
  }

  // TARNO sends two short text pages.
  InstallFont(Home());
  WriteFile(Path("LETTER.TXT"), "Page one of the letter.\r\n\x0cPage two, with its own line.\r\n");
  RunResult made = RunRastron({"LETTER.TXT", "SEND.FAX", "/SP"}, Home(), Home());
  ASSERT_EQ(made.exitCode, 0) << made.output;
  WriteFile(Path("TARNO.CNF"), "PO=2\nSS=ATE0\n");
  const std::string far = Path("far");
  std::filesystem::create_directories(far);
  std::unique_ptr<vline_test::Process> receiver;
  if (c.peer == Peer::EfaxReceives) {
    receiver = std::make_unique<vline_test::Process>(
        std::vector<std::string>{"efax", "-d", ttyB, "-o1", "-w", "-iS0=1", "-c",
                                 "1," + RateDigit(c.rate) + ",0,2,0,0,0,0", "-r", far + "/rx"},
        Path("efax.log"));
    std::string seen;
    ASSERT_TRUE(vline_test::WaitForText(Path("efax.log"), "waiting for activity", 30, &seen)) << seen;
  } else {
    WriteFile(far + "/TARNO.CNF", "PO=2\nIN=ATE0\nIN=AT+FCLASS=1\nAN=ATA\nFF=" + far + "\n");
    receiver = std::make_unique<vline_test::Process>(
        std::vector<std::string>{"env", "TARNO=" + far, "TARNO_PORT_2=" + ttyB, TARNO_PROGRAM, "/HOST", "/NS"},
        Path("host.out"));
    ASSERT_TRUE(vline_test::WaitForPath(far + "/TARNO.LOG", 30));
  }
  ProgramRun tarno = TarnoRun(Home(), ttyA);
  tarno.args = {"/SEND:" + rate, "SEND.FAX", "5550100", "/C1"};
  tarno.workDir = Home();
  tarno.timeoutSeconds = 200;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 5) << result.output;
  EXPECT_EQ(receiver->Wait(60), c.peer == Peer::EfaxReceives ? 0 : 4);
  EXPECT_EQ(line.Wait(30), 0);
  EXPECT_NE(ReadFile(Path("FAXOUT.LOG")).find(" " + rate + " SEND.FAX"), std::string::npos);

  std::vector<uint8_t> file = ReadBytes(Path("SEND.FAX"));
  FaxPages sent = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  ASSERT_EQ(sent.pages.size(), 2u);
  std::vector<Bitmap> got;
  if (c.peer == Peer::EfaxReceives) {
    for (int page = 1; page <= 2; ++page) {
      std::string pbm = far + "/got" + std::to_string(page) + ".pbm";
      ASSERT_TRUE(vline_test::TiffToPbm(far + "/rx.00" + std::to_string(page), pbm)) << "page " << page;
      got.push_back(ReadPbm(pbm));
    }
  } else {
    std::vector<uint8_t> received = ReadBytes(far + "/FAX0001.FAX");
    ASSERT_GT(received.size(), 16u);
    FaxPages pages = SplitPages(std::span<const uint8_t>(received).subspan(16), false);
    ASSERT_EQ(pages.pages.size(), 2u);
    for (const auto& page : pages.pages) got.push_back(DecodePage(page, false));
  }
  for (std::size_t page = 0; page < 2; ++page) {
    Bitmap original = DecodePage(sent.pages[page], false);
    ASSERT_EQ(got[page].height, original.height + 18) << "page " << page + 1;
    EXPECT_EQ(Difference(original, RowsFrom(got[page], 18)), "") << "page " << page + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Class1PeerCall,
    ::testing::Values(PeerCase{"TarnoToEfaxAt14400", Peer::EfaxReceives, 14400},
                      PeerCase{"TarnoToEfaxAt9600", Peer::EfaxReceives, 9600},
                      PeerCase{"TarnoToEfaxAt4800", Peer::EfaxReceives, 4800},
                      PeerCase{"TarnoToTarnoAt14400", Peer::TarnoReceives, 14400},
                      PeerCase{"TarnoToTarnoAt9600", Peer::TarnoReceives, 9600},
                      PeerCase{"TarnoToTarnoAt4800", Peer::TarnoReceives, 4800},
                      PeerCase{"EfaxToTarnoAt14400", Peer::EfaxSends, 14400},
                      PeerCase{"EfaxToTarnoAt9600", Peer::EfaxSends, 9600},
                      PeerCase{"EfaxToTarnoAt4800", Peer::EfaxSends, 4800}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// Every rate in both resolutions: too long for CI, run by bench/peer_matrix.sh.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_FullPeerMatrix, Class1Matrix,
    ::testing::Values(MatrixCase{"At14400Normal", 14400, false}, MatrixCase{"At14400Fine", 14400, true},
                      MatrixCase{"At12000Normal", 12000, false}, MatrixCase{"At12000Fine", 12000, true},
                      MatrixCase{"At9600Normal", 9600, false}, MatrixCase{"At9600Fine", 9600, true},
                      MatrixCase{"At7200Normal", 7200, false}, MatrixCase{"At7200Fine", 7200, true},
                      MatrixCase{"At4800Normal", 4800, false}, MatrixCase{"At4800Fine", 4800, true},
                      MatrixCase{"At2400Normal", 2400, false}, MatrixCase{"At2400Fine", 2400, true}),
    [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

}  // namespace
