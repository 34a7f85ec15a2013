// tarno /SEND from outside: a fax file made by RASTRON goes to a scripted
// Class 2 or Class 2.0 modem; the page data the modem received is decoded
// by netpbm and compared with the file's own pages under the banner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "faxcheck.h"
#include "run_home.h"
#include "run_program.h"
#include "sim_modem.h"
#include "tarno_run.h"

namespace {

const char* SendConfig = "PO=2\nSP=38400\nSW=1\n";

// The modem's part after the run: on-hook, Class 0, data rate, reset.
const char* ResetScript =
    "expect \"ATH0\"\nsend \"OK\"\n"
    "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
    "expect rate 38400\n"
    "expect \"ATZ\"\nsend \"OK\"\n";

struct SendRun {
  ProgramResult result;
  int modemVerdict = -1;
  std::string modemErrors, log, faxOut;
};

class SendRunTest : public RunHome {
 protected:
  SendRunTest() : RunHome("send", {}) {}
  void SetUp() override {
    RunHome::SetUp();
    InstallFont(Home());
  }

  // A two-page text fax in SEND.FAX.
  void MakeFax(const std::string& switches = "") {
    WriteFile(Path("LETTER.TXT"), "Page one of the letter.\r\n\x0cPage two, with its own line.\r\n");
    std::vector<std::string> args = {"LETTER.TXT", "SEND.FAX"};
    if (!switches.empty()) args.push_back(switches);
    RunResult made = RunRastron(args, Home(), Home());
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }

  SendRun Run(const std::string& script, std::vector<std::string> args, const std::string& config = SendConfig) {
    SendRun run;
    SimModem modem;
    SimModemSetup setup;
    setup.script = script;
    if (!modem.Start(setup)) {
      ADD_FAILURE() << modem.error();
      return run;
    }
    WriteFile(Path("TARNO.CNF"), config);
    ProgramRun tarno = TarnoRun(Home(), modem.ptyPath());
    tarno.args = std::move(args);
    tarno.workDir = Home();
    // Page data goes at the fax rate: a slow call takes its real time.
    tarno.timeoutSeconds = 90;
    run.result = RunProgram(tarno);
    run.modemVerdict = modem.Wait();
    run.modemErrors = modem.errors() + modem.transcript();
    run.log = ReadFile(Path("TARNO.LOG"));
    if (FileExists(Path("FAXOUT.LOG"))) run.faxOut = ReadFile(Path("FAXOUT.LOG"));
    return run;
  }

  // The page as the modem received it, decoded; an EOL goes in front when
  // the page data began without the preamble's fill and EOL (Class 2).
  static Bitmap DecodeSent(std::vector<uint8_t> data) {
    if (data.empty() || data[0] != 0x00) data.insert(data.begin(), {0x00, 0x80});
    return DecodePage(data, false);
  }
  // A two-dimensional page is decoded without its trailer, as the file's
  // pages are: libtiff counts the EOLs after the last line as lines.
  static Bitmap DecodeSent2D(std::vector<uint8_t> data) {
    data.resize(data.size() > 11 ? data.size() - 11 : 0);
    return DecodePage(data, true);
  }
};

std::string SaveName(const std::string& home, const char* name) { return "save=" + home + "/" + name; }

bool RowHasBlack(const Bitmap& page, int row) {
  for (int x = 0; x < page.width; ++x)
    if (!page.White(x, row)) return true;
  return false;
}

bool RowAllBlack(const Bitmap& page, int row) {
  for (int x = 0; x < page.width; ++x)
    if (page.White(x, row)) return false;
  return true;
}

constexpr int BannerRows = 16;  // normal resolution: 16 text lines, then the black line

// Every page sent shows the banner text, the black line, one white line
// and then exactly the page of the file.
void ExpectPagesUnderBanner(const std::vector<Bitmap>& sent, const std::string& faxFile, std::size_t headerSize = 16,
                            bool twoDim = false) {
  std::vector<uint8_t> file = ReadBytes(faxFile);
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(headerSize), twoDim);
  ASSERT_EQ(pages.pages.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    Bitmap original = DecodePage(pages.pages[i], twoDim);
    const Bitmap& got = sent[i];
    ASSERT_EQ(got.width, 1728);
    ASSERT_EQ(got.height, original.height + BannerRows + 2) << "page " << i + 1;
    bool text = false;
    for (int row = 0; row < BannerRows; ++row) text = text || RowHasBlack(got, row);
    EXPECT_TRUE(text) << "page " << i + 1 << " has no banner text";
    EXPECT_TRUE(RowAllBlack(got, BannerRows));
    EXPECT_FALSE(RowHasBlack(got, BannerRows + 1));
    EXPECT_EQ(Difference(original, RowsFrom(got, BannerRows + 2)), "") << "page " << i + 1;
  }
}

TEST_F(SendRunTest, Class2ModemGetsBothPagesWithBannersAndTheRunEndsWithFive) {
  MakeFax();
  std::string script =
      "expect rate 19200\n"
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"(0,1,2)\" \"OK\"\n"
      "expect \"AT+FDCC=?\"\nsend \"(0,1),(0-3),(0-2),(0-2),(0,1),(0),(0),(0-7)\" \"OK\"\n"
      "expect \"AT+FLID=\\\"TARNO 1.40\\\"\"\nsend \"OK\"\n"
      "expect \"AT+FDCC=0,3,0,2,0,0,0,0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=2\"\nsend \"OK\"\n"
      "expect \"ATDT555,0100\"\nsend \"+FCON\" \"+FDIS:0,3,0,2,0,0,0,0\" \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"+FDCS:0,3,0,2,0,0,0,0\" \"CONNECT\"\nraw XON\n"
      "expect data " + SaveName(Home(), "P1") + "\nsend \"OK\"\n"
      "expect \"AT+FET=0\"\nsend \"+FPTS:1\" \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"CONNECT\"\nraw XON\n"
      "expect data " + SaveName(Home(), "P2") + "\nsend \"OK\"\n"
      "expect \"AT+FET=2\"\nsend \"+FHNG:0\" \"OK\"\n" + ResetScript;
  SendRun run = Run(script, {"/SEND", "SEND.FAX", "555.0100"});
  EXPECT_EQ(run.result.exitCode, 5) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Class 2 [Ballot TR-29.2]"), std::string::npos);
  EXPECT_NE(run.result.output.find("Successful fax transmission."), std::string::npos);
  EXPECT_NE(run.log.find("  send fax mode /SEND [1.40]  port [2]\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("  file [SEND.FAX]  phone [555,0100]\n"), std::string::npos);
  EXPECT_NE(run.log.find("  successful conclusion to send fax session\n"), std::string::npos);

  ExpectPagesUnderBanner({DecodeSent(ReadBytes(Path("P1"))), DecodeSent(ReadBytes(Path("P2")))}, Path("SEND.FAX"));

  std::vector<std::string> lines = SplitLines(run.faxOut);
  ASSERT_EQ(lines.size(), 3u) << run.faxOut;
  EXPECT_EQ(lines[0], "Date  Time  ET    Bytes   Rate  Filename     Phone Number         Pgs  Notes");
  EXPECT_EQ(lines[1], std::string(79, '-'));
  EXPECT_EQ(lines[2].substr(25), "  9600 SEND.FAX     555,0100               2  Finished");
  // The banner image file stays: two records, the first ending where the second begins.
  std::vector<uint8_t> banners = ReadBytes(Path("FAX.HH$"));
  ASSERT_GT(banners.size(), 12u);
  uint32_t second = banners[2] | banners[3] << 8 | banners[4] << 16 | static_cast<uint32_t>(banners[5]) << 24;
  ASSERT_LT(second + 6, banners.size());
  EXPECT_EQ(banners[second], 0x1A);
  uint32_t end = banners[second + 2] | banners[second + 3] << 8 | banners[second + 4] << 16 |
                 static_cast<uint32_t>(banners[second + 5]) << 24;
  EXPECT_EQ(end, banners.size());
  EXPECT_FALSE(FileExists(Path("FAX.H$$")));
}

TEST_F(SendRunTest, Class20ModemGetsAQfxFileWithPreambleAndPostPageSignalsInTheData) {
  MakeFax();
  // The same pages as a QFX file: its 1536-byte header, then the page data.
  std::vector<uint8_t> zfax = ReadBytes(Path("SEND.FAX"));
  std::vector<uint8_t> qfx(1536, 0);
  std::copy_n("QLIIFAX ", 8, qfx.begin());
  qfx[8] = 2;   // pages
  qfx[16] = 2;  // normal resolution
  qfx.insert(qfx.end(), zfax.begin() + 16, zfax.end());
  WriteBytes(Path("SEND.QFX"), qfx);
  std::string script =
      "expect rate 19200\n"
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"0,1,2,2.0\" \"OK\"\n"
      "expect \"AT+FCLASS=2.0\"\nsend \"OK\"\n"
      "expect \"AT+FLI=\\\"TARNO 1.40\\\"\"\nsend \"OK\"\n"
      "expect \"AT+FNR=1,1,1,1\"\nsend \"OK\"\n"
      "expect \"AT+FCC=0,3,0,2,0,0,0,0\"\nsend \"OK\"\n"
      "expect \"ATDT5550100\"\nsend \"+FCO\" \"+FIS:0,5,0,2,0,0,0,0\" \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"+FCS:0,3,0,2,0,0,0,0\" \"CONNECT\"\n"
      "expect data end=0x2C " + SaveName(Home(), "P1") + "\nsend \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"CONNECT\"\n"
      "expect data end=0x2E " + SaveName(Home(), "P2") + "\nsend \"+FHS:00\"\n" + ResetScript;
  SendRun run = Run(script, {"/SEND:9600", "SEND.QFX", "5550100"});
  EXPECT_EQ(run.result.exitCode, 5) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Class20  [EIA-592]"), std::string::npos);
  std::vector<uint8_t> first = ReadBytes(Path("P1"));
  ASSERT_GT(first.size(), 500u);
  EXPECT_EQ(std::count(first.begin(), first.begin() + 499, 0), 499);
  EXPECT_EQ(first[499], 0x80);
  ExpectPagesUnderBanner({DecodeSent(first), DecodeSent(ReadBytes(Path("P2")))}, Path("SEND.QFX"), 1536);
  EXPECT_NE(run.faxOut.find("  9600 SEND.QFX     5550100                2  Finished"), std::string::npos)
      << run.faxOut;
}

// A two-dimensional file: pages end where their RTC begins, the preamble's
// EOL carries the tag bit, and the capabilities ask for 2D coding.
TEST_F(SendRunTest, TwoDimensionalPagesKeepTheirBoundaries) {
  MakeFax("/2D");
  std::string script =
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"0,1,2,2.0\" \"OK\"\n"
      "expect \"AT+FCLASS=2.0\"\nsend \"OK\"\n"
      "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\n"
      "expect \"AT+FCC=0,3,0,2,1,0,0,0\"\nsend \"OK\"\n"
      "expect \"ATDT5550100\"\nsend \"+FCO\" \"+FIS:0,5,0,2,1,0,0,0\" \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"+FCS:0,3,0,2,1,0,0,0\" \"CONNECT\"\n"
      "expect data end=0x2C " + SaveName(Home(), "P1") + "\nsend \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"CONNECT\"\n"
      "expect data end=0x2E " + SaveName(Home(), "P2") + "\nsend \"OK\"\n" + ResetScript;
  SendRun run = Run(script, {"/SEND:9600", "SEND.FAX", "5550100"});
  EXPECT_EQ(run.result.exitCode, 5) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  std::vector<uint8_t> first = ReadBytes(Path("P1"));
  ASSERT_GT(first.size(), 500u);
  EXPECT_EQ(first[499], 0xC0);
  ExpectPagesUnderBanner({DecodeSent2D(first), DecodeSent2D(ReadBytes(Path("P2")))}, Path("SEND.FAX"), 16, true);
  EXPECT_NE(run.faxOut.find("  9600%SEND.FAX"), std::string::npos) << run.faxOut;
}

// A page coded by another tool (netpbm's encoder): its EOLs fall anywhere
// in a byte, as in a fax TARNO received and now forwards.
std::vector<uint8_t> ForeignPage(const Bitmap& page, const std::string& dir) {
  std::string pbm = dir + "/foreign.pbm", g3 = dir + "/foreign.g3";
  std::string text = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  for (uint8_t b : page.bits) bytes.push_back(static_cast<uint8_t>(~b));  // PBM: 1 = black
  WriteBytes(pbm, bytes);
  EXPECT_EQ(std::system(("pbmtog3 -reversebits " + pbm + " > " + g3 + " 2>/dev/null").c_str()), 0);
  return ReadBytes(g3);
}

// Rows of bars whose last code word ends in zero bits (a black run of 3 is
// "10", of 1 is "010"), with a white row between, ending on a bar row; the
// heights put the end of the last line late in its byte.
Bitmap BarPage(int white, int black, int rows) {
  Bitmap page(1728, rows);
  for (int y = (rows - 1) % 2; y < rows; y += 2)
    for (int x = 0; x < page.width; ++x) page.Set(x, y, x % (white + black) < white);
  return page;
}

// A forwarded fax: pages whose lines are not byte-aligned reach the far end
// whole, the last line of each included, and the second page starts with
// its own first line.
TEST_F(SendRunTest, PagesCodedByAnotherToolArriveWithEveryLine) {
  MakeFax();
  std::vector<uint8_t> file = ReadBytes(Path("SEND.FAX"));
  file.resize(16);  // the header of a two-page, normal-resolution file
  const std::vector<Bitmap> pages = {BarPage(5, 3, 40), BarPage(7, 1, 33)};
  for (const Bitmap& page : pages) {
    std::vector<uint8_t> coded = ForeignPage(page, Home());
    file.insert(file.end(), coded.begin(), coded.end());
  }
  WriteBytes(Path("SEND.FAX"), file);
  std::string script =
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"(0,1,2)\" \"OK\"\n"
      "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\n"
      "expect \"AT+FCLASS=2\"\nsend \"OK\"\n"
      "expect \"ATDT5550100\"\nsend \"+FCON\" \"+FDIS:0,3,0,2,0,0,0,0\" \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"+FDCS:0,3,0,2,0,0,0,0\" \"CONNECT\"\nraw XON\n"
      "expect data " + SaveName(Home(), "P1") + "\nsend \"OK\"\n"
      "expect \"AT+FET=0\"\nsend \"+FPTS:1\" \"OK\"\n"
      "expect \"AT+FDT\"\nsend \"CONNECT\"\nraw XON\n"
      "expect data " + SaveName(Home(), "P2") + "\nsend \"OK\"\n"
      "expect \"AT+FET=2\"\nsend \"+FHNG:0\" \"OK\"\n" + ResetScript;
  SendRun run = Run(script, {"/SEND:9600", "SEND.FAX", "5550100"});
  EXPECT_EQ(run.result.exitCode, 5) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Bitmap got = DecodeSent(ReadBytes(Path(i == 0 ? "P1" : "P2")));
    ASSERT_EQ(got.height, pages[i].height + BannerRows + 2) << "page " << i + 1;
    EXPECT_EQ(Difference(pages[i], RowsFrom(got, BannerRows + 2)), "") << "page " << i + 1;
  }
}

// Pieces of a scripted Class 1 send: the dial and the called station's
// frames up to its DIS; one round of TSI, DCS and training check answered
// by a frame; one page with its post-page signal answered by a frame.
const char* Class1Dial =
    "expect \"ATH0Z\"\nsend \"OK\"\n"
    "expect \"AT+FCLASS=?\"\nsend \"0,1\" \"OK\"\n"
    "expect \"AT+FCLASS=1\"\nsend \"OK\"\n"
    "expect \"ATDT5550100\"\nsend \"CONNECT\"\n"
    "data hex:\"FF 03 40\" \"          0010 555   \"\nsend \"OK\"\n"
    "expect \"AT+FRH=3\"\nsend \"CONNECT\"\n"
    "data hex:\"FF 13 80 00 EE F8 80 80 90 80 80 80 18\"\nsend \"OK\"\n";

std::string Class1Training(const std::string& dcsOctet2, int tcfCode, const char* answer) {
  const int tcfBytes = 1 + tcfCode * 17;
  return "expect \"AT+FTH=3\"\nsend \"CONNECT\"\n"
         "expect data hex:\"FF 03 43\" \"          04.1 ONRAT\"\nsend \"CONNECT\"\n"
         "expect data hex:\"FF 13 83 00 " + dcsOctet2 + " F8 00\"\nsend \"OK\"\n"
         "expect \"AT+FTM=" + std::to_string(tcfCode) + "\"\nsend \"CONNECT\"\n"
         "expect data size=" + std::to_string(tcfBytes) + "\nsend \"OK\"\n"
         "expect \"AT+FRH=3\"\nsend \"CONNECT\"\ndata hex:\"FF 13 " + answer + "\"\nsend \"OK\"\n";
}

std::string Class1Page(int code, const std::string& save, const char* signal, const char* answer) {
  return "expect \"AT+FTM=" + std::to_string(code) + "\"\nsend \"CONNECT\"\nexpect data " + save + "\nsend \"OK\"\n"
         "expect \"AT+FTH=3\"\nsend \"CONNECT\"\nexpect data hex:\"FF 13 " + signal + "\"\nsend \"OK\"\n"
         "expect \"AT+FRH=3\"\nsend \"CONNECT\"\ndata hex:\"FF 13 " + answer + "\"\nsend \"OK\"\n";
}

const char* Class1Dcn = "expect \"AT+FTH=3\"\nsend \"CONNECT\"\nexpect data hex:\"FF 13 FB\"\nsend \"OK\"\n";

// The calling side of T.30 against a scripted Class 1 modem: FTT at 14400
// steps the next DCS and training down to 12000; an MPS without an answer
// goes out again; RTN brings a new DCS and training one rate lower and the
// same page again, with its own banner; DCN ends the call.
TEST_F(SendRunTest, Class1SessionStepsDownOnFttResendsMpsAndRetrainsAfterRtn) {
  MakeFax();
  std::string script =
      Class1Dial + Class1Training("22", 145, "44") + Class1Training("2A", 121, "84") +
      "expect \"AT+FTM=122\"\nsend \"CONNECT\"\nexpect data " + SaveName(Home(), "P1") + "\nsend \"OK\"\n"
      "expect \"AT+FTH=3\"\nsend \"CONNECT\"\nexpect data hex:\"FF 13 4F\"\nsend \"OK\"\n"
      "expect \"AT+FRH=3\"\n"  // no answer within the short wait
      "expect \"AT\"\nsend \"OK\"\n"
      "expect \"AT+FTH=3\"\nsend \"CONNECT\"\nexpect data hex:\"FF 13 4F\"\nsend \"OK\"\n"
      "expect \"AT+FRH=3\"\nsend \"CONNECT\"\ndata hex:\"FF 13 4C\"\nsend \"OK\"\n" +  // RTN
      Class1Training("06", 96, "84") + Class1Page(96, SaveName(Home(), "P1again"), "4F", "8C") +
      Class1Page(96, SaveName(Home(), "P2"), "2F", "8C") + Class1Dcn + ResetScript;
  SendRun run = Run(script, {"/SEND", "SEND.FAX", "5550100"});
  EXPECT_EQ(run.result.exitCode, 5) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Class 1 [EIA-578]"), std::string::npos);
  EXPECT_NE(run.result.output.find("---> Remote requests RETRAIN."), std::string::npos);
  EXPECT_NE(run.result.output.find("No response to signal, resending..."), std::string::npos);
  EXPECT_NE(run.result.output.find("Received <RTN> frame."), std::string::npos);
  for (const char* text : {"  remote identity [555 0100]\n", "  ftt-retraining\n", "  new dce [12000]\n",
                           "  transmit train okay\n", "  no reponse (mps), resending frame\n",
                           "  rtn-retraining [page 1]\n", "  new dce [9600]\n"})
    EXPECT_NE(run.log.find(text), std::string::npos) << text << run.log;
  EXPECT_EQ(ReadBytes(Path("P1again")), ReadBytes(Path("P1")));
  ExpectPagesUnderBanner({DecodeSent(ReadBytes(Path("P1again"))), DecodeSent(ReadBytes(Path("P2")))},
                         Path("SEND.FAX"));
  EXPECT_NE(run.faxOut.find("  9600 SEND.FAX     5550100                2  Finished"), std::string::npos)
      << run.faxOut;
}

// A page the remote keeps refusing: three retrainings, each a rate lower,
// then the call ends as failed, never as "Finished".
TEST_F(SendRunTest, Class1PageRefusedAgainAndAgainEndsAsAFailedCall) {
  MakeFax();
  auto refused = [](int code) {
    return "expect \"AT+FTM=" + std::to_string(code) + "\"\nsend \"CONNECT\"\nexpect data\nsend \"OK\"\n"
           "expect \"AT+FTH=3\"\nsend \"CONNECT\"\nexpect data hex:\"FF 13 4F\"\nsend \"OK\"\n"
           "expect \"AT+FRH=3\"\nsend \"CONNECT\"\ndata hex:\"FF 13 4C\"\nsend \"OK\"\n";
  };
  std::string script = Class1Dial + Class1Training("22", 145, "84") + refused(146) +
                       Class1Training("2A", 121, "84") + refused(122) + Class1Training("06", 96, "84") +
                       refused(96) + Class1Training("0E", 72, "84") + refused(72) + Class1Dcn +
                       "expect \" ATH0Z\"\nsend \"OK\"\n" + ResetScript;
  SendRun run = Run(script, {"/SEND", "SEND.FAX", "5550100", "/ER"});
  EXPECT_EQ(run.result.exitCode, 15) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("remote refused page 1"), std::string::npos) << run.result.output;
  EXPECT_NE(run.log.find("  rtn: page refused after retraining\n"), std::string::npos) << run.log;
  EXPECT_NE(run.faxOut.find("  7200 SEND.FAX     5550100                1  Got RTN"), std::string::npos)
      << run.faxOut;
}

// "OK" to a command that starts a carrier means the modem did not start it
// (it took the command for the end of a reception still running): the
// command goes again. A "CONNECT" the modem sent before the command (flags
// still heard after the DIS) is not its answer.
TEST_F(SendRunTest, Class1CarrierCommandsAnsweredOkAreSentAgain) {
  MakeFax();
  std::string script =
      std::string(Class1Dial) + "send \"CONNECT\"\n" +  // flags heard after the DIS
      "expect \"AT+FTH=3\"\nsend \"OK\"\n" +
      Class1Training("22", 145, "84") +
      "expect \"AT+FTM=146\"\nsend \"OK\"\n" + Class1Page(146, SaveName(Home(), "P1"), "4F", "8C") +
      "expect \"AT+FTM=146\"\nsend \"CONNECT\"\nexpect data " + SaveName(Home(), "P2") + "\nsend \"OK\"\n"
      "expect \"AT+FTH=3\"\nsend \"OK\"\n"
      "expect \"AT+FTH=3\"\nsend \"CONNECT\"\nexpect data hex:\"FF 13 2F\"\nsend \"OK\"\n"
      "expect \"AT+FRH=3\"\nsend \"OK\"\n"
      "expect \"AT+FRH=3\"\nsend \"CONNECT\"\ndata hex:\"FF 13 8C\"\nsend \"OK\"\n" + Class1Dcn + ResetScript;
  SendRun run = Run(script, {"/SEND", "SEND.FAX", "5550100"});
  EXPECT_EQ(run.result.exitCode, 5) << run.result.output;
  ASSERT_EQ(run.modemVerdict, 0) << run.modemErrors;
  ExpectPagesUnderBanner({DecodeSent(ReadBytes(Path("P1"))), DecodeSent(ReadBytes(Path("P2")))}, Path("SEND.FAX"));
  EXPECT_NE(run.faxOut.find(" 14400 SEND.FAX     5550100                2  Finished"), std::string::npos)
      << run.faxOut;
}

// Sessions that give up: the run reports a lost contact ("Bad Conn").
TEST_F(SendRunTest, SessionsThatGiveUpEndAsLostContact) {
  MakeFax();
  struct Case {
    const char* name;
    std::string script;
    const char* log;
  };
  const std::string class2 =
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"(0,1,2)\" \"OK\"\n"
      "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\n"
      "expect \"AT+FCLASS=2\"\nsend \"OK\"\n"
      "expect \"ATDT5550100\"\nsend \"+FCON\" \"+FDIS:0,3,0,2,0,0,0,0\" \"OK\"\n";
  const std::string class20 =
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"(0,1,2,2.0)\" \"OK\"\n"
      "expect \"AT+FCLASS=2.0\"\nsend \"OK\"\n"
      "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\nexpect any\nsend \"OK\"\n"
      "expect \"ATDT5550100\"\nsend \"+FCO\" \"+FIS:0,3,0,2,0,0,0,0\" \"OK\"\n";
  const std::vector<Case> cases = {
      {"no XON after CONNECT", class2 + "expect \"AT+FDT\"\nsend \"CONNECT\"\ntimeout 10\n",
       "  initial xon not received\n"},
      {"hang-up report after a page that is not the last",
       class20 + "expect \"AT+FDT\"\nsend \"CONNECT\"\nexpect data end=0x2C\nsend \"+FHS:00\"\n",
       "  no ok EOP\n"},
  };
  for (const Case& c : cases) {
    SendRun run = Run(c.script + ResetScript, {"/SEND:9600", "SEND.FAX", "5550100", "/ER"});
    EXPECT_EQ(run.result.exitCode, 12) << c.name << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << c.name << run.modemErrors;
    EXPECT_NE(run.result.output.find("Lost contact with remote fax machine."), std::string::npos) << c.name;
    EXPECT_NE(run.log.find(c.log), std::string::npos) << c.name << run.log;
    EXPECT_NE(run.faxOut.find("  9600 SEND.FAX     5550100                1  Bad Conn"), std::string::npos)
        << c.name << run.faxOut;
  }
}

// Banners that cannot be made end the run with errorlevel 1 before dialling.
TEST_F(SendRunTest, BannerFailuresEndWithOneBeforeDialling) {
  MakeFax();
  struct Case {
    std::string config;
    std::vector<std::string> extraArgs;
    std::string console;
  };
  const std::vector<Case> cases = {
      {"FH=Page %pg%\n", {}, "Template numeric conversion error"},
      {"FH=Page %pg2\n", {}, "Template missing last \"%\""},
      {"FF=NONE.FNT\n", {}, "Fatal Error: cannot open font file [" + Path("NONE.FNT") + "]"},
      {"", {"/XB"}, "io [2] file [" + Path("FAX.HH$") + "]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"/SEND", "SEND.FAX", "5550100"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    SendRun run = Run(ResetScript, args, std::string(SendConfig) + c.config);
    EXPECT_EQ(run.result.exitCode, 1) << c.console << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
    EXPECT_NE(run.result.output.find(c.console), std::string::npos) << run.result.output;
    EXPECT_EQ(run.faxOut, "");
  }
}

// Recipient and sender texts are put into the banners as they stand, even
// when they look like template fields: the banner image equals the one
// RASTRON makes from the plain lines.
TEST_F(SendRunTest, BannerTextsAreNeverReadAsTemplate) {
  MakeFax();
  std::string script =
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"(0,1,2,2.0)\" \"OK\"\n"
      "expect \"AT+FCLASS=2.0\"\nsend \"OK\"\n"
      "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\nexpect any\nsend \"OK\"\n"
      "expect \"ATDT5550100\"\nsend \"NO CARRIER\"\n" + std::string(ResetScript);
  SendRun run = Run(script, {"/SEND:14400", "SEND.FAX", "5550100", "/TO:%TO5%", "/FR:100%_%FR9%"},
                    std::string(SendConfig) + "FH=To: %to21% From: %fr12% Pg %pg2%/%mp2%\n");
  EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Creating top of page banners...  Done."), std::string::npos) << run.result.output;

  const std::string reference = Path("REF");
  std::filesystem::create_directory(reference);
  InstallFont(reference);
  WriteFile(reference + "/FAX.H$$",
            "To: %TO5%                 From: 100% %FR9%   Pg 01/02\r\n"
            "To: %TO5%                 From: 100% %FR9%   Pg 02/02\r\n");
  RunResult made = RunRastron({"/HDR"}, reference, reference);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(ReadBytes(Path("FAX.HH$")), ReadBytes(reference + "/FAX.HH$"));
}

// The class driven is the best one the modem lists: 2.0, else 2, else 1.
TEST_F(SendRunTest, TheClassIsTheBestTheModemLists) {
  MakeFax();
  struct Case {
    const char* answer;
    std::string setUp;
    const char* label;
  };
  const std::string class1 = "expect \"AT+FCLASS=1\"\nsend \"OK\"\n";
  const std::string class2 = "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\nexpect \"AT+FCLASS=2\"\nsend \"OK\"\n";
  const std::vector<Case> cases = {
      {"0,1,8", class1, "Class 1 [EIA-578]"},
      {"(0,1,1.0,8)", class1, "Class 1 [EIA-578]"},
      {"0,1,2,8", class2, "Class 2 [Ballot TR-29.2]"},
      {"(0-2)", class2, "Class 2 [Ballot TR-29.2]"},
  };
  for (const Case& c : cases) {
    std::string script = "expect \"ATH0Z\"\nsend \"OK\"\n"
                         "expect \"AT+FCLASS=?\"\nsend \"" + std::string(c.answer) + "\" \"OK\"\n" + c.setUp +
                         "expect \"ATDT5550100\"\nsend \"NO CARRIER\"\n" + ResetScript;
    SendRun run = Run(script, {"/SEND:9600", "SEND.FAX", "5550100"});
    EXPECT_EQ(run.result.exitCode, 1) << c.answer << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << c.answer << run.modemErrors;
    EXPECT_NE(run.result.output.find(c.label), std::string::npos) << c.answer << run.result.output;
  }
}

// Dial outcomes other than a connection, each with its errorlevel and note.
struct DialCase {
  const char* name;
  std::vector<std::string> extraArgs;
  std::string config;
  std::vector<const char*> results;  // one dial result per attempt
  int exitCode;
  const char* note;
  const char* console;
};

class DialOutcome : public SendRunTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialOutcome, EndsWithItsErrorlevelAndFaxOutNote) {
  const DialCase& c = GetParam();
  MakeFax();
  std::string script =
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=?\"\nsend \"(0,1,2,2.0)\" \"OK\"\n"
      "expect \"AT+FCLASS=2.0\"\nsend \"OK\"\n"
      "expect any\nsend \"OK\"\nexpect any\nsend \"OK\"\nexpect any\nsend \"OK\"\n";
  for (const char* result : c.results) script += "expect \"ATDT5550100\"\nsend \"" + std::string(result) + "\"\n";
  script += ResetScript;
  std::vector<std::string> args = {"/SEND:14400", "SEND.FAX", "5550100"};
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  SendRun run = Run(script, args, std::string(SendConfig) + c.config);
  EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find(c.console), std::string::npos) << run.result.output;
  std::vector<std::string> lines = SplitLines(run.faxOut);
  ASSERT_EQ(lines.size(), 3u) << run.faxOut;
  EXPECT_EQ(lines[2].substr(25, 7), " NOFAX ");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 2 - std::string(c.note).size()), std::string("  ") + c.note);
  for (std::size_t i = 1; i <= c.results.size(); ++i)
    EXPECT_NE(run.log.find("***** dial attempt [#" + std::to_string(i) + "]"), std::string::npos);
  // Output that is no terminal gets the wait before a new attempt as plain
  // lines, one for each second (SW=1 here).
  if (c.results.size() > 1) {
    EXPECT_NE(run.result.output.find("\n[BUSY]\n1\nDial Attempt #2 "), std::string::npos) << run.result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, DialOutcome,
    ::testing::Values(
        DialCase{"BusyUntilTheRetriesRunOut", {}, "MB=2\n", {"BUSY", "BUSY"}, 1, "Max Busy",
                 "Problematic fax transmission."},
        DialCase{"ExtendedBusy", {"/ER"}, "", {"BUSY"}, 10, "Busy", "\"Extended Results\" errorlevel mode."},
        DialCase{"ExtendedNoDialTone", {"/ER"}, "", {"NO DIALTONE"}, 11, "No Dial", "Dial Attempt #1"},
        DialCase{"NoCarrier", {}, "", {"NO CARRIER"}, 1, "No Fcon", "Connection not established."},
        DialCase{"BlackListed", {"/ER"}, "", {"BLACKLISTED"}, 7, "BlackLst", "The number is black listed."}),
    [](const ::testing::TestParamInfo<DialCase>& info) { return std::string(info.param.name); });

TEST_F(SendRunTest, AFileWhosePagesDisagreeWithItsHeaderEndsBeforeTheModemIsUsed) {
  MakeFax();
  std::vector<uint8_t> file = ReadBytes(Path("SEND.FAX"));
  file[12] = 3;  // the header claims three pages
  WriteBytes(Path("SEND.FAX"), file);
  SendRun run = Run("expect silence 0.5\n", {"/SEND", "SEND.FAX", "5550100"});
  EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Page count does not match count in header."), std::string::npos) << run.result.output;
  EXPECT_EQ(run.faxOut, "");
}

TEST_F(SendRunTest, BadArgumentsEndWithZeroAndNoFaxOutLine) {
  struct Case {
    std::vector<std::string> args;
    const char* console;
    const char* log;
  };
  for (const Case& c : {Case{{"/SEND", "SEND.FAX"}, "TARNO /SEND:maxdce filename phonenumber", "  file [SEND.FAX]"},
                        Case{{"/SEND", "NONE.FAX", "5550100"}, "Error [2] opening fax file [NONE.FAX]",
                             "  bad filename\n"}}) {
    SendRun run = Run(ResetScript, c.args);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
    EXPECT_NE(run.result.output.find(c.console), std::string::npos) << run.result.output;
    EXPECT_NE(run.log.find(c.log), std::string::npos) << run.log;
    EXPECT_EQ(run.faxOut, "");
  }
}

}  // namespace
