// Whole rear-end receptions against the scripted modem: tarno started as a
// mailer starts it, judged by its exit code, the fax file decoded by netpbm,
// FAXIN.LOG, DOPRINT.SH and TARNO.LOG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fax_file.h"
#include "faxcheck.h"
#include "page_repair.h"
#include "qfx.h"
#include "reception_fixture.h"
#include "run_program.h"
#include "sim_modem.h"

namespace {

struct Reception {
  ProgramResult result;
  int modemVerdict = -1;
  std::string modemErrors, home, log, faxin, doprint;
  std::string Fax(const std::string& name) const { return home + "/" + name; }
};

// Page files sit beside the script; bytes as the modem sends them.
struct Page {
  std::string name;
  std::vector<uint8_t> modemBytes;
};

// How tarno runs besides its arguments.
struct RunWith {
  std::string home;         // the home (and fax) directory; empty: a new one
  int timeoutSeconds = 60;  // then it is killed (SIGKILL)
  int fileSizeLimitKb = 0;  // files can grow no larger: the disk is full there
  std::string port = "2";   // the port named on the command line
  bool dteRate = true;      // /DTE=57600, else the port's own rate stays
  bool valgrind = false;    // run under valgrind: a memory error ends it with 99
};

Reception Receive(const std::string& script, std::vector<std::string> args, bool rfc2217,
                  const std::vector<Page>& pages = {}, const RunWith& with = {}) {
  Reception r;
  // The modem reads its page files with the script: they come first.
  std::string pageDir = MakeTempDir("rxpages");
  std::string text = script;
  for (const Page& p : pages) {
    WriteBytes(pageDir + "/" + p.name, p.modemBytes);
    std::string from = "file:" + p.name, to = "file:\"" + pageDir + "/" + p.name + "\"";
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  SimModem modem;
  SimModemSetup setup;
  setup.script = text;
  setup.pty = !rfc2217;
  setup.rfc2217 = rfc2217;
  setup.rate = 38400;
  setup.timeoutSeconds = 15;
  if (!modem.Start(setup)) {
    ADD_FAILURE() << modem.error();
    return r;
  }
  r.home = with.home.empty() ? MakeTempDir("rxsession") : with.home;
  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  for (std::string& a : args)
    if (a == "HOME") a = r.home;
  // A rate of its own: the script knows when tarno has set its port up.
  if (with.dteRate) args.push_back("/DTE=57600");
  tarno.args = args;
  tarno.timeoutSeconds = with.timeoutSeconds;
  if (with.fileSizeLimitKb > 0) {
    // Writes past the limit fail as on a full disk (the signal they would
    // raise is ignored).
    tarno.program = "/bin/bash";
    tarno.args = {"-c", "ulimit -f " + std::to_string(with.fileSizeLimitKb) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
                  TARNO_PROGRAM};
    tarno.args.insert(tarno.args.end(), args.begin(), args.end());
  }
  if (with.valgrind) {
    tarno.program = VALGRIND_PROGRAM;
    tarno.nullInput = true;  // no keyboard: the port is the first to wake the waits
    tarno.args = {"-q", "--error-exitcode=99", TARNO_PROGRAM};
    tarno.args.insert(tarno.args.end(), args.begin(), args.end());
  }
  tarno.env = {{"TARNO", r.home}, {"TARNO_PORT_" + with.port, rfc2217 ? modem.rfc2217Url() : modem.ptyPath()}};
  tarno.unsetEnv = {"FAX"};
  r.result = RunProgram(tarno);
  r.modemVerdict = modem.Wait();
  r.modemErrors = modem.errors() + modem.transcript();
  r.log = ReadFile(r.home + "/TARNO.LOG");
  r.faxin = ReadFile(r.home + "/FAXIN.LOG");
  r.doprint = ReadFile(r.home + "/DOPRINT.SH");
  return r;
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = ReverseBits(b);
  return bytes;
}

// The pages of a received fax file, decoded.
std::vector<Bitmap> DecodedPages(const std::string& path, std::size_t headerSize) {
  std::vector<uint8_t> file = ReadBytes(path);
  std::vector<Bitmap> out;
  if (file.size() < headerSize) return out;
  FaxPages pages = SplitPages(std::span<const uint8_t>(file).subspan(headerSize), false);
  for (const auto& page : pages.pages) out.push_back(DecodePage(page, false));
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One page as stored (from its first byte to the end of its RTC), decoded by
// g3topbm stopping at the first error; false when it does not decode.
bool StrictDecode(std::span<const uint8_t> page, Bitmap& picture) {
  std::string dir = MakeTempDir("strict");
  WriteBytes(dir + "/page.g3", page);
  int status = std::system(("g3topbm -reversebits -stop_error " + dir + "/page.g3 > " + dir + "/page.pbm 2>/dev/null").c_str());
  if (status != 0) return false;
  picture = ReadPbm(dir + "/page.pbm");
  std::filesystem::remove_all(dir);
  return true;
}

// The pages of a fax file as its header and its RTCs tell them.
struct StoredFax {
  FaxFileHeader header;
  std::vector<std::vector<uint8_t>> pages;  // each to the end of its RTC
  std::size_t trailing = 0;                 // bytes after the last RTC
};
StoredFax ReadStoredFax(const std::string& path) {
  StoredFax fax;
  std::vector<uint8_t> file = ReadBytes(path);
  if (ReadFaxFileHeader(file, fax.header) != HeaderStatus::Ok) return fax;
  std::span<const uint8_t> data = std::span<const uint8_t>(file).subspan(fax.header.headerSize);
  bool twoDim = fax.header.imageFlags & ZfaxTwoDimensional;
  std::size_t from = 0;
  for (std::size_t end : PageEnds(data, twoDim)) {
    fax.pages.emplace_back(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(end));
    from = end;
  }
  fax.trailing = data.size() - from;
  return fax;
}

// The first rows of a picture.
Bitmap TopRows(const Bitmap& picture, int rows) {
  Bitmap top(picture.width, rows);
  std::copy(picture.bits.begin(), picture.bits.begin() + static_cast<long>(top.bits.size()), top.bits.begin());
  return top;
}

// The modem's side of the orderly end of a run.
const char* ResetTail =
    "expect \"ATH0\"\nsend \"OK\"\n"
    "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
    "expect rate 57600\n"
    "expect \"ATZ\"\nsend \"OK\"\n";
// A modem that speaks first waits until tarno runs the port at its own rate.
const char* Ready = "expect rate 57600\n";

class ScriptedReception : public ::testing::Test {
 protected:
  Bitmap first_ = TestPicture(40, 1), second_ = TestPicture(30, 2);
  std::vector<uint8_t> firstCoded_ = CodePage(first_, 5), secondCoded_ = CodePage(second_, 5);

  void ExpectTwoPages(const Reception& r, const std::string& name, std::size_t headerSize = 16) {
    // Each page is kept up to the byte that completes its RTC.
    std::vector<uint8_t> file = ReadBytes(r.Fax(name)), data(firstCoded_);
    data.insert(data.end(), secondCoded_.begin(), secondCoded_.end());
    ASSERT_GT(file.size(), headerSize) << r.result.output;
    std::vector<uint8_t> stored(file.begin() + static_cast<long>(headerSize), file.end());
    auto [a, b] = std::mismatch(stored.begin(), stored.end(), data.begin(), data.end());
    EXPECT_TRUE(a == stored.end() && b == data.end())
        << "first difference at " << (a - stored.begin()) << " of " << stored.size() << "/" << data.size();
    std::vector<Bitmap> got = DecodedPages(r.Fax(name), headerSize);
    ASSERT_EQ(got.size(), 2u) << r.result.output;
    EXPECT_EQ(Difference(first_, got[0]), "");
    EXPECT_EQ(Difference(second_, got[1]), "");
  }
};

TEST_F(ScriptedReception, Class2TwoPagesEndWithErrorlevelFour) {
  std::string script = std::string(
      "expect rate 19200\n"  // the DTE goes to the fax rate
      "expect \"AT+FDR\"\n"
      "send \"+FTSI: \\\" +1 555 0100 \\\"\" \"+FDCS:1,3,0,2,0,0,0,0\" \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:page1.bin\n"
      "send \"+FPTS:1\" \"+FET:0\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:page2.bin\n"
      "send \"+FPTS:1\" \"+FET:2\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"+FHNG:0\"\n") + ResetTail;
  // Class 2 sends the bits of each byte in the opposite order of the file.
  Reception r = Receive(script, {"/FCON", "HOME", "2", "Z", "/NS"}, false,
                        {{"page1.bin", Reversed(firstCoded_)}, {"page2.bin", Reversed(secondCoded_)}});
  EXPECT_EQ(r.result.exitCode, 4) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  ExpectTwoPages(r, "FAX0001.FAX");
  EXPECT_FALSE(FileExists(r.home + "/TARNO.$$$"));
  const std::string& out = r.result.output;
  EXPECT_TRUE(Has(out, "Class 2 [Ballot TR-29.2]"));
  EXPECT_TRUE(Has(out, "Link speed (DTE) has changed to 19200 for fax operation."));
  EXPECT_TRUE(Has(out, "Waiting for next page."));
  EXPECT_TRUE(Has(out, "Successful fax reception."));
  EXPECT_TRUE(Has(out, "All pages received."));
  EXPECT_TRUE(Has(out, "Link speed has returned to 57600 for data operation."));
  EXPECT_TRUE(Has(r.log, "  class 2\n"));
  EXPECT_TRUE(Has(r.log, "  remote identity [+1 555 0100]\n"));
  EXPECT_TRUE(Has(r.log, "  page [#1]  size ["));
  EXPECT_TRUE(Has(r.log, "  call termination status code [0]\n"));
  EXPECT_TRUE(Has(r.log, "  fax reception successful\n"));
  EXPECT_TRUE(Has(r.log, "  all pages received\n"));
  EXPECT_TRUE(Has(r.log, "  fax saved [" + r.home + "/FAX0001.FAX]\n"));
  EXPECT_EQ(r.doprint, "sh " + r.home + "/EXEPRINT.SH " + r.home + "/FAX0001.FAX\n");
  std::vector<std::string> faxin = SplitLines(r.faxin);
  ASSERT_EQ(faxin.size(), 3u) << r.faxin;
  EXPECT_EQ(faxin[2].substr(25), "  9600*FAX0001.FAX  +1 555 0100            2  Finished");
}

TEST_F(ScriptedReception, Class20WaitsForOkKeepsTheRateAndStoresBytesAsSentInQfx) {
  std::string script = std::string(Ready) + std::string(
      "send \"+FTI:REMOTE20\" \"+FCS:0,5,0,2,0,0,0,0\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:page1.bin\n"
      "send \"+FPS:1,0,0,0,0\" \"+FET:1\" \"OK\"\n"  // a new document follows
      "expect \"AT+FDR\"\n"
      "send \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:page2.bin\n"
      "send \"+FPS:1\" \"+FET:2\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"+FHS:00\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n");
  Reception r = Receive(script, {"/FCO", "HOME", "2", "Q", "/NS"}, false,
                        {{"page1.bin", firstCoded_}, {"page2.bin", secondCoded_}});
  EXPECT_EQ(r.result.exitCode, 4) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  ExpectTwoPages(r, "FAX0001.QFX", QfxHeaderSize);
  // The QFX header counts the pages and lines and points at each page's end.
  QfxHeader header;
  std::vector<uint8_t> file = ReadBytes(r.Fax("FAX0001.QFX"));
  ASSERT_TRUE(DecodeQfxHeader(file, header));
  EXPECT_EQ(header.pageCount, 2);
  EXPECT_EQ(header.totalLines, 70u);
  EXPECT_EQ(header.lastPageLines, 30);  // the closing +FHS brings no page
  EXPECT_EQ(header.offsets[1], QfxHeaderSize + firstCoded_.size());
  EXPECT_EQ(header.offsets[2], file.size());
  const std::string& out = r.result.output;
  EXPECT_TRUE(Has(out, "Class20  [EIA-592]"));
  EXPECT_TRUE(Has(out, "20 second wait for [OK]..."));
  EXPECT_TRUE(Has(out, "Link speed (DTE) will remain unchanged during fax mode."));
  EXPECT_TRUE(Has(out, "<<< NOTE: NEW DOCUMENT FOLLOWS >>>"));
  EXPECT_TRUE(Has(r.log, "  class 20\n"));
  EXPECT_TRUE(Has(r.log, "  eom/multidocument frame\n"));
  EXPECT_TRUE(Has(r.log, "  remote identity [REMOTE20]\n"));
  EXPECT_TRUE(Has(r.faxin, " 14400 FAX0001.QFX  REMOTE20               2  Finished"));
}

TEST_F(ScriptedReception, ZyxelPagesEndAtTheirRtcAndTheEndReportClosesTheCall) {
  std::string script = std::string(Ready) + std::string(
      "carrier on\ncts on\n"
      // Waiting before its first DC2, the session report makes tarno send only one.
      "send \"/S144000 0 0 2 0 ZYX REMOTE\"\n"
      "expect bytes DC2\n"
      "raw file:page1.bin\n"
      "pause 3\n"  // the line settles for 1.5 s after the page's RTC
      "expect bytes DC2\n"
      "raw file:page2.bin\n"
      "pause 3\n"
      "expect bytes DC2\n"
      "send \"DISCONNECT0  ZYX REMOTE\"\n"
      "expect /\\x12*ATH0/\nsend \"OK\"\n"  // synchronising DC2s may still be on their way
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n");
  Reception r = Receive(script, {"/FZYX", "HOME", "2", "Z", "/NS"}, true,
                        {{"page1.bin", firstCoded_}, {"page2.bin", secondCoded_}});
  EXPECT_EQ(r.result.exitCode, 4) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  ExpectTwoPages(r, "FAX0001.FAX");
  EXPECT_TRUE(Has(r.result.output, "ZyXEL #B1+FCLASS=6 mode."));
  EXPECT_TRUE(Has(r.result.output, "End of fax reception."));
  EXPECT_TRUE(Has(r.log, "  zyxel class\n"));
  EXPECT_TRUE(Has(r.log, "  end of fax reception\n"));
  EXPECT_TRUE(Has(r.faxin, " 14400 FAX0001.FAX  ZYX REMOTE             2  Finished"));
}

TEST_F(ScriptedReception, HangupBeforeTheConnectionEndsWithOneAndNoFile) {
  std::string script = std::string(Ready) + "send \"+FHNG:1\"\n" + ResetTail;
  Reception r = Receive(script, {"/FAX", "HOME", "2", "Z", "/NS"}, false);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.result.output, "Unable to +FCON with remote fax."));
  EXPECT_TRUE(Has(r.log, "  call termination status code [1]\n"));
  EXPECT_TRUE(Has(r.log, "  no +fcon\n"));
  EXPECT_FALSE(FileExists(r.home + "/TARNO.$$$"));
}

TEST_F(ScriptedReception, HangupBeforeAnyPageKillsTheFile) {
  std::string script = std::string(
      "expect \"AT+FDR\"\n"
      "send \"+FHNG:50\"\n") + ResetTail;
  Reception r = Receive(script, {"/FCON", "HOME", "2", "Z", "/NS"}, false);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.result.output, "Problematic fax reception."));
  EXPECT_TRUE(Has(r.result.output, "Killing fax file, no data received."));
  EXPECT_TRUE(Has(r.log, "  no fax received\n"));
  EXPECT_FALSE(FileExists(r.home + "/TARNO.$$$"));
  EXPECT_FALSE(FileExists(r.home + "/FAXIN.LOG"));
}

TEST_F(ScriptedReception, Class1DocumentsThenAFrameTimeoutLeaveABadFile) {
  // The mailer has answered: tarno's CSI goes out at once, its identity
  // last character first. The caller's TSI carries "+1 555 4321" the same
  // way, in only as many octets as it needs.
  std::string script = std::string(
      "expect bytes hex:\"FF 03 40\" \"          04.1 ONRAT\" DLE ETX\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 80 00 6E F8 00\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 03 20 10 03 41\"\n"  // an NSF whose data holds DLE ETX
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 03 3F\" 0x55*150\n"  // a frame nobody knows, longer than the buffer
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 03 43\" \"1234 555 1+\"\n"  // a TSI shorter than 20 characters
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 13 83 00 46 00\"\n"
      "send \"ERROR\"\n"  // a bad frame check: the frame is received anew
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 13 83 00 46 00\"\n"
      "send \"OK\"\n"
      "expect \"AT+FRM=96\"\n"
      "send \"CONNECT\"\n"
      "data (0x00*40 0x20)*37\n"  // a noisy training is still accepted
      "send \"NO CARRIER\"\n"
      "expect \"AT+FTH=3\"\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 84\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FRM=96\"\n"
      "send \"CONNECT\"\n"
      "data file:page1.bin\n"
      "send \"NO CARRIER\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"NO CARRIER\"\n"  // not yet: asked again
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 13 8F\"\n"  // EOM: a new document follows
      "send \"OK\"\n"
      "expect \"AT+FTH=3\"\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 8C\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FTH=3\"\n"  // phase B again, in a transmission of its own
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 03 40\" \"          04.1 ONRAT\" DLE ETX\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 80 00 6E F8 00\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "data hex:\"FF 13 83 00 46 00\"\n"
      "send \"OK\"\n"
      "expect \"AT+FRM=96\"\n"
      "send \"+FCERROR\"\n"  // the training carrier was not there yet
      "expect \"AT+FRM=96\"\n"
      "send \"OK\"\n"  // the command ended a reception still running
      "expect \"AT+FRM=96\"\n"
      "send \"CONNECT\"\n"
      "data 0x00*1500\n"
      "send \"NO CARRIER\"\n"
      "expect \"AT+FTH=3\"\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 84\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FRM=96\"\n"
      "send \"CONNECT\"\n"
      "data file:page2.bin\n"
      "send \"NO CARRIER\"\n"
      "expect \"AT+FRH=3\"\n"
      "send \"CONNECT\"\n"
      "raw hex:\"FF 13\"\n"  // and then nothing more of the frame
      "timeout 12\n"
      "expect bytes \" \"\n"
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n");
  Reception r = Receive(script, {"/FHAY", "HOME", "2", "Z", "/NS", "/DW", "/ER"}, false,
                        {{"page1.bin", firstCoded_}, {"page2.bin", secondCoded_}});
  EXPECT_EQ(r.result.exitCode, 14) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  ExpectTwoPages(r, "BAD0001.FAX");
  // The header counts the page whose end was never confirmed too.
  EXPECT_EQ(ReadStoredFax(r.Fax("BAD0001.FAX")).header.pageCount, 2);
  EXPECT_FALSE(FileExists(r.home + "/FAX0001.FAX"));
  EXPECT_FALSE(FileExists(r.home + "/FAXIN.LOG"));
  const std::string& out = r.result.output;
  EXPECT_TRUE(Has(out, "Class 1 [EIA-578]"));
  EXPECT_TRUE(Has(out, "Receiving HDLC frame [255 19 131 0 70 0 16 3 ]"));
  EXPECT_TRUE(Has(out, "Receiving HDLC frame [255 3 32 16 3 65 16 3 ]"));
  EXPECT_TRUE(Has(out, "Received <?\?\?> frame."));
  EXPECT_TRUE(Has(out, "Received <DCS> frame."));
  EXPECT_TRUE(Has(out, "Line quality report: [37/1519] bad/total"));
  EXPECT_TRUE(Has(out, "Sending <CFR> HDLC frame [255 19 132 16 3]"));
  EXPECT_TRUE(Has(out, "Carrier not present, retrying..."));
  EXPECT_TRUE(Has(out, "Fax devices not syncronized, attempting to re-handshake..."));
  EXPECT_TRUE(Has(out, " <<< Timeout >>> "));
  EXPECT_TRUE(Has(r.log, "  nsf frame???\n"));
  EXPECT_TRUE(Has(r.log, "  UNKNOWN T.30 FRAME\n"));
  EXPECT_TRUE(Has(r.log, "  remote identity [+1 555 4321]\n"));
  EXPECT_TRUE(Has(r.log, "  receive train okay\n"));
  EXPECT_TRUE(Has(r.log, "  eom/multidocument frame\n"));
  EXPECT_TRUE(Has(r.log, "  train quality=[0/1502] bad/total\n"));
  EXPECT_TRUE(Has(r.log, "  hdlc frame timeout\n"));
  EXPECT_TRUE(Has(r.log, "  debug [255.19]\n"));
}

TEST_F(ScriptedReception, AMissedOkIsAssumedAfterTheGivenWait) {
  std::string script = std::string(
      "expect \"AT+FDR\"\n"
      "send \"+FHS:00\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n");
  Reception r = Receive(script, {"/FCO:1", "HOME", "2", "Z", "/NS"}, false);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  const std::string& out = r.result.output;
  EXPECT_TRUE(Has(out, "1 second wait for [OK]..."));
  EXPECT_TRUE(Has(out, "OK not received, assuming it was missed by TARNO..."));
  EXPECT_TRUE(Has(out, "Successful fax reception."));
  EXPECT_TRUE(Has(out, "Killing fax file, no data received."));
}

TEST_F(ScriptedReception, AClass1CallerThatNeverAnswersIsTakenForData) {
  // With /SA the second CSI/DIS attempt becomes a hand-back: the modem is
  // told to answer again. The mailer handles data callers, so the run ends
  // as a failed fax call.
  std::string script = std::string(
      "expect bytes hex:\"FF 03 40\" \"          04.1 ONRAT\" DLE ETX\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 80 00 6E F8 00\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"
      "expect \"AT\"\nsend \"OK\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FAA=1;A\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n");
  Reception r = Receive(script, {"/FHAY", "HOME", "2", "Z", "/NS", "/SA"}, false);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.result.output, "No response to CSI/DIS sequence, assuming data caller."));
  EXPECT_FALSE(Has(r.result.output, "resending"));
  EXPECT_TRUE(Has(r.log, "  software data detect\n"));
  EXPECT_FALSE(FileExists(r.home + "/TARNO.$$$"));
}

TEST_F(ScriptedReception, AnFnPortRunsAtItsOwnRateWhichIsSetBackAtTheEnd) {
  std::string script =
      "expect rate 19200\n"  // the fax rate, from the line's own 38400
      "expect \"AT+FDR\"\n"
      "send \"+FHNG:50\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect rate 38400\n"
      "expect \"ATZ\"\nsend \"OK\"\n";
  RunWith with;
  with.port = "F2";
  with.dteRate = false;
  Reception r = Receive(script, {"/FCON", "HOME", "F2", "Z", "/NS"}, false, {}, with);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.result.output, "Link currently established at 38400 bps."));
  EXPECT_TRUE(Has(r.result.output, "Link speed has returned to 38400 for data operation."));
  EXPECT_FALSE(Has(r.result.output, "STICKING"));
}

TEST_F(ScriptedReception, ARunThatOpenedThePortEndsWithoutAMemoryError) {
  // The port is closed by an exit handler, after the static objects are gone.
  std::string script = std::string(Ready) + "send \"+FHNG:1\"\n" + ResetTail;
  RunWith with;
  with.valgrind = true;
  Reception r = Receive(script, {"/FAX", "HOME", "2", "Z"}, false, {}, with);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
}

TEST_F(ScriptedReception, AQfxReceptionWhoseSecondDocumentIsTwoDimensionalBecomesZfax) {
  std::vector<uint8_t> second2d = CodePage(second_, 5, true);
  std::string script = std::string(
      "expect rate 19200\n"
      "expect \"AT+FDR\"\n"
      "send \"+FDCS:0,3,0,2,0,0,0,0\" \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:page1.bin\n"
      "send \"+FPTS:1\" \"+FET:1\" \"OK\"\n"  // a new document follows ...
      "expect \"AT+FDR\"\n"
      "send \"+FDCS:0,3,0,2,1,0,0,0\" \"CONNECT\"\n"  // ... coded two-dimensionally
      "expect bytes DC2\n"
      "data file:page2.bin\n"
      "send \"+FPTS:1\" \"+FET:2\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"+FHNG:0\"\n") + ResetTail;
  Reception r = Receive(script, {"/FCON", "HOME", "2", "Q", "/NS"}, false,
                        {{"page1.bin", Reversed(firstCoded_)}, {"page2.bin", Reversed(second2d)}});
  EXPECT_EQ(r.result.exitCode, 4) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_FALSE(FileExists(r.home + "/FAX0001.QFX"));
  std::vector<uint8_t> file = ReadBytes(r.Fax("FAX0001.FAX"));
  FaxFileHeader header;
  ASSERT_EQ(ReadFaxFileHeader(file, header), HeaderStatus::Ok);
  EXPECT_EQ(header.format, FaxFormat::Zfax);
  EXPECT_EQ(header.imageFlags, ZfaxTwoDimensional);
  EXPECT_EQ(header.pageCount, 2);
  // Both pages read as the two-dimensional data the header promises.
  FaxPages pages = SplitPages(std::vector<uint8_t>(file.begin() + 16, file.end()), true);
  ASSERT_EQ(pages.pages.size(), 2u);
  EXPECT_EQ(pages.tagBitsMissing, 0);
  EXPECT_EQ(Difference(first_, DecodePage(pages.pages[0], true)), "");
  EXPECT_EQ(Difference(second_, DecodePage(pages.pages[1], true)), "");
  EXPECT_TRUE(Has(r.log, "  switched to zfax file format\n"));
  EXPECT_TRUE(Has(r.log, "  pages so far stored for two dimensional coding [1]\n"));
  EXPECT_TRUE(Has(r.faxin, "%FAX0001.FAX"));
}

// Pages that end early, runs that are killed or fill the disk: what arrived
// is kept as whole coded lines under a numbered name.
class KeptPages : public ScriptedReception {
 protected:
  // The first half of the second page (its first rows and part of the
  // next) as a Class 2 modem sends it: bits reversed, DLE doubled.
  std::vector<uint8_t> CutSecond() const {
    std::string sent = ModemStream(
        std::vector<uint8_t>(secondCoded_.begin(), secondCoded_.begin() + static_cast<long>(secondCoded_.size() / 2)),
        true);
    return std::vector<uint8_t>(sent.begin(), sent.end());
  }
  // A stored page that g3topbm decodes without error to the first rows of picture.
  void ExpectTopRows(const std::vector<uint8_t>& page, const Bitmap& picture, int atLeast) {
    Bitmap got;
    ASSERT_TRUE(StrictDecode(page, got));
    EXPECT_GE(got.height, atLeast);
    ASSERT_LE(got.height, picture.height);
    EXPECT_EQ(Difference(TopRows(picture, got.height), got), "");
  }
};

const char* Class2FirstPage =
    "expect rate 19200\n"
    "expect \"AT+FDR\"\n"
    "send \"+FDCS:0,3,0,2,0,0,0,0\" \"CONNECT\"\n"
    "expect bytes DC2\n"
    "data file:page1.bin\n"
    "send \"+FPTS:1\" \"+FET:0\" \"OK\"\n"
    "expect \"AT+FDR\"\n"
    "send \"CONNECT\"\n"
    "expect bytes DC2\n";

TEST_F(KeptPages, APageCutShortKeepsItsWholeLinesAndNoModemText) {
  // Half the second page, then the modem's result text instead of DLE ETX,
  // then silence until the page times out.
  std::string script = std::string(Class2FirstPage) +
                       "raw file:cut.bin \"\\r\\nNO CARRIER\\r\\n\"\n"
                       "pause 12\n"
                       "send \"+FHNG:50\"\n" + ResetTail;
  Reception r = Receive(script, {"/FCON", "HOME", "2", "Z", "/NS"}, false,
                        {{"page1.bin", Reversed(firstCoded_)}, {"cut.bin", CutSecond()}});
  EXPECT_EQ(r.result.exitCode, 4) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  StoredFax fax = ReadStoredFax(r.Fax("FAX0001.FAX"));
  EXPECT_EQ(fax.header.pageCount, 2);
  ASSERT_EQ(fax.pages.size(), 2u);
  EXPECT_EQ(fax.trailing, 0u);
  ExpectTopRows(fax.pages[0], first_, first_.height);
  ExpectTopRows(fax.pages[1], second_, 5);
  EXPECT_TRUE(Has(r.log, "  page [#2] cut to whole lines  lines ["));
  EXPECT_TRUE(Has(r.faxin, "FAX0001.FAX  Unknown  ")) << r.faxin;
  EXPECT_TRUE(Has(r.faxin, "  2  Not Done")) << r.faxin;
}

TEST_F(KeptPages, ARunKilledMidPageLeavesItsPagesToTheNextRun) {
  std::string home = MakeTempDir("rxkilled");
  std::string killed = std::string(Class2FirstPage) +
                       "raw file:cut.bin\n"
                       "pause 12\n"  // tarno is killed while it waits for the rest
                       "end loose\n";
  RunWith with;
  with.home = home;
  with.timeoutSeconds = 8;
  Reception first = Receive(killed, {"/FCON", "HOME", "2", "Z", "/NS"}, false,
                            {{"page1.bin", Reversed(firstCoded_)}, {"cut.bin", CutSecond()}},
                            with);
  ASSERT_EQ(first.result.exitCode, -1) << first.result.output;
  ASSERT_TRUE(FileExists(home + "/TARNO.$$$"));

  // The next call into the same directory; another node has just taken
  // FAX0001 under a name the search does not count.
  ASSERT_EQ(::symlink("elsewhere", (home + "/FAX0001.FAX").c_str()), 0);
  std::string next = std::string(
      "expect rate 19200\n"
      "expect \"AT+FDR\"\n"
      "send \"+FDCS:0,3,0,2,0,0,0,0\" \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:page1.bin\n"
      "send \"+FPTS:1\" \"+FET:2\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"+FHNG:0\"\n") + ResetTail;
  with.timeoutSeconds = 60;
  Reception r = Receive(next, {"/FCON", "HOME", "2", "Z", "/NS"}, false, {{"page1.bin", Reversed(firstCoded_)}}, with);
  EXPECT_EQ(r.result.exitCode, 4) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  StoredFax kept = ReadStoredFax(home + "/BAD0001.FAX");
  EXPECT_EQ(kept.header.pageCount, 2);
  ASSERT_EQ(kept.pages.size(), 2u);
  EXPECT_EQ(kept.trailing, 0u);
  ExpectTopRows(kept.pages[0], first_, first_.height);
  ExpectTopRows(kept.pages[1], second_, 5);
  StoredFax received = ReadStoredFax(home + "/FAX0002.FAX");
  ASSERT_EQ(received.pages.size(), 1u);
  ExpectTopRows(received.pages[0], first_, first_.height);
  EXPECT_FALSE(FileExists(home + "/TARNO.$$$"));
  EXPECT_TRUE(Has(r.log, "  leftover fax file [" + home + "/TARNO.$$$] kept as [" + home + "/BAD0001.FAX]  pages [2]\n"));
  EXPECT_TRUE(Has(r.log, "  fax saved [" + home + "/FAX0002.FAX]\n"));
}

TEST_F(KeptPages, AFullDiskIsLoggedAndKeepsWhatFitted) {
  Bitmap large = TestPicture(400, 9);
  std::vector<uint8_t> largeCoded = CodePage(large, 5);
  ASSERT_GT(largeCoded.size(), 16000u);
  std::string script = std::string(Class2FirstPage) +
                       "data file:large.bin\n"
                       "send \"+FPTS:1\" \"+FET:2\" \"OK\"\n"
                       "expect /.*ATH0/\nsend \"OK\"\n"
                       "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
                       "expect rate 57600\n"
                       "expect \"ATZ\"\nsend \"OK\"\n"
                       "end loose\n";
  RunWith with;
  with.fileSizeLimitKb = 12;
  Reception r = Receive(script, {"/FCON", "HOME", "2", "Z", "/NS"}, false,
                        {{"page1.bin", Reversed(firstCoded_)}, {"large.bin", Reversed(largeCoded)}}, with);
  EXPECT_EQ(r.result.exitCode, 0) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.log, "  disk write error [" + r.home + "/TARNO.$$$] ["));
  StoredFax kept = ReadStoredFax(r.Fax("BAD0001.FAX"));
  EXPECT_EQ(kept.header.pageCount, 2);
  ASSERT_EQ(kept.pages.size(), 2u);
  EXPECT_EQ(kept.trailing, 0u);
  ExpectTopRows(kept.pages[0], first_, first_.height);
  ExpectTopRows(kept.pages[1], large, 20);
  EXPECT_FALSE(FileExists(r.home + "/TARNO.$$$"));
  EXPECT_TRUE(Has(r.log, "  fax saved [" + r.home + "/BAD0001.FAX]\n"));
}

// Class 1 waits that a quiet line or a repeating modem must not stretch.
class BoundedWaits : public ScriptedReception {
 protected:
  // The mailer's modem is connected: CSI and DIS, the caller's DCS.
  static std::string UpToDcs() {
    return "expect bytes hex:\"FF 03 40\" \"          04.1 ONRAT\" DLE ETX\n"
           "send \"CONNECT\"\n"
           "expect until DLE ETX\n"  // DIS
           "send \"OK\"\n"
           "expect \"AT+FRH=3\"\n"
           "send \"CONNECT\"\n"
           "data hex:\"FF 13 83 00 46 00\"\n";
  }
  // Then the training and the CFR, up to the page carrier's command.
  static std::string UpToPage() {
    return UpToDcs() +
           "send \"OK\"\n"
           "expect \"AT+FRM=96\"\n"
           "send \"CONNECT\"\n"
           "data 0x00*1500\n"
           "send \"NO CARRIER\"\n"
           "expect \"AT+FTH=3\"\n"
           "send \"CONNECT\"\n"
           "expect bytes hex:\"FF 13 84\" DLE ETX\n"
           "send \"OK\"\n"
           "expect \"AT+FRM=96\"\n";
  }
  // A failed call: the blank, the hang-up and the reset.
  static constexpr const char* FailedTail =
      "timeout 20\n"
      "expect bytes \" \"\n"
      "expect \"ATH0Z\"\nsend \"OK\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n";
  Reception ReceiveClass1(const std::string& script, const std::vector<Page>& pages = {}) {
    return Receive(script, {"/FHAY", "HOME", "2", "Z", "/NS", "/DW", "/ER"}, false, pages);
  }
  static std::vector<std::string> FaxFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (!name.ends_with(".LOG") && !name.ends_with(".SH")) names.push_back(name);
    }
    return names;
  }
};

TEST_F(BoundedWaits, ATrainingCheckWithoutItsEndFailsAfterT2) {
  std::string script = UpToDcs() +
                       "send \"OK\"\n"
                       "expect \"AT+FRM=96\"\n"
                       "send \"CONNECT\"\n"
                       "raw 0x00*300\n" +  // and never DLE ETX
                       FailedTail;
  Reception r = ReceiveClass1(script);
  EXPECT_EQ(r.result.exitCode, 14) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.log, "  training check without end [300]\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "  6 second timeout\n"));
  EXPECT_EQ(FaxFiles(r.home), std::vector<std::string>{});
}

TEST_F(BoundedWaits, AFrameWithoutItsOkFailsTheCall) {
  std::string script = UpToDcs() + FailedTail;  // the DCS, and then neither OK nor ERROR
  Reception r = ReceiveClass1(script);
  EXPECT_EQ(r.result.exitCode, 14) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.log, "  hdlc frame timeout\n")) << r.log;
  EXPECT_EQ(FaxFiles(r.home), std::vector<std::string>{});
}

TEST_F(BoundedWaits, NoCarrierForEveryFrameCommandFailsAfterAPageAndKeepsIt) {
  std::string script = UpToPage() +
                       "send \"CONNECT\"\n"
                       "data file:page1.bin\n"
                       "send \"NO CARRIER\"\n"
                       "expect \"AT+FRH=3\"\n"
                       "pause 4\n"
                       "send \"NO CARRIER\"\n"
                       "expect \"AT+FRH=3\"\n"
                       "pause 4\n"
                       "send \"NO CARRIER\"\n" +  // more than six seconds after the first command
                       FailedTail;
  Reception r = ReceiveClass1(script, {{"page1.bin", firstCoded_}});
  EXPECT_EQ(r.result.exitCode, 14) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.log, "  hdlc frame timeout\n")) << r.log;
  StoredFax kept = ReadStoredFax(r.Fax("BAD0001.FAX"));
  EXPECT_EQ(kept.header.pageCount, 1);
  ASSERT_EQ(kept.pages.size(), 1u);
  Bitmap got;
  ASSERT_TRUE(StrictDecode(kept.pages[0], got));
  EXPECT_EQ(Difference(first_, got), "");
}

TEST_F(BoundedWaits, APageCarrierWithoutDataIsAFailedPage) {
  // A numeric "1" for the page carrier, and then silence.
  std::string script = UpToPage() + "raw \"1\" CR\n" + "timeout 20\n" + ResetTail;
  Reception r = ReceiveClass1(script);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.output;
  EXPECT_EQ(r.modemVerdict, 0) << r.modemErrors;
  EXPECT_TRUE(Has(r.log, "  fax image timeout\n")) << r.log;
  EXPECT_TRUE(Has(r.log, "  page [#1] without image data\n"));
  EXPECT_TRUE(Has(r.log, "  no fax received\n"));
  EXPECT_EQ(FaxFiles(r.home), std::vector<std::string>{});
  EXPECT_EQ(r.doprint, "");
}

}  // namespace
