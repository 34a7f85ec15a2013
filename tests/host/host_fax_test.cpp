// Host-mode calls that the fax reception ends: Class 2 and 2.0 faxes
// received and counted in TARNO.DAT, a call that fails after a page, and
// calls that end before they were connected.
#include <gtest/gtest.h>

#include "answer.h"
#include "fax_file.h"
#include "faxcheck.h"
#include "host_fixture.h"
#include "host_mode.h"
#include "host_run.h"
#include "reception_fixture.h"

namespace {

// The answer's "+FCON"/"+FCO" goes on to the reception with the session
// report after it: the class, the resolution and the rate come from there.
TEST(HostFax, Class2And20CallsAreReceivedAsReportedAndCounted) {
  // One received call per case; the modem script is built from these fields.
  struct Case {
    const char* name;
    const char* connect;  // the answer's fax connect line
    const char* session;  // the session report that follows it
    // When this is true, the test reverses the bits of every page byte before the script sends it,
    // and the reception must reverse them back for the picture to match.
    bool reversed;        // Class 2 sends each byte the other way round
    uint16_t flags;       // ZFAX image flags
    // The cases map the report's first field, 1 or 0, to flags 1 or 0 and to a '*' or a blank in
    // FAXIN.LOG.
    const char* faxin;    // FAXIN.LOG from the rate on
    // This is the line the call log must contain, naming the fax class.
    const char* classLine;
  };
  const Case cases[] = {
      {"Class 2 fine", "+FCON", "+FDCS:1,3,0,2,0,0,0,0", true, 1, "  9600*FAX0001.FAX", "  class 2\n"},
      {"Class 2 normal", "+FCON", "+FDCS:0,1,0,2,0,0,0,0", true, 0, "  4800 FAX0001.FAX", "  class 2\n"},
      {"Class 2.0 fine", "+FCO", "+FCS:1,5,0,2,0,0,0,0", false, 1, " 14400*FAX0001.FAX", "  class 20\n"},
      {"Class 2.0 normal", "+FCO", "+FCS:0,3,0,2,0,0,0,0", false, 0, "  9600 FAX0001.FAX", "  class 20\n"},
  };
  // One picture is coded once, and every case receives the same bytes, or their bit-reversed form.
  Bitmap picture = TestPicture(20, 3);
  std::vector<uint8_t> coded = CodePage(picture, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> page = coded;
    if (c.reversed)
      for (uint8_t& b : page) b = ReverseBits(b);
    // Each case gets a fresh directory, so the page files never collide.
    std::string pageFile = MakeTempDir("hostfax") + "/page.bin";
    WriteBytes(pageFile, page);
    HostRunSetup setup;
    // This setting file is shared by both fax tests.
    setup.config = "PO=2\nIN=ATZ\nFF=HOME\nSP=57600\n";
    // The script must see the receiver ask for the page with AT+FDR and send DC2 before the data
    // is sent. "+FET:2" means no more pages, so the second AT+FDR is answered by the hangup
    // "+FHNG:0". The receiver must then hang up, leave fax class and reset.
    setup.script = std::string(
        "expect \"ATZ\"\nsend \"OK\"\npause 0.3\n"
        "send \"RING\"\n"
        "expect \"AT+FAA=1;A\"\n"
        "send \"") + c.connect + "\"\n" + (c.reversed ? "expect rate 19200\n" : "") +  // Class 2 goes to the fax rate
        "send \"+FTSI: \\\" +1 555 0100 \\\"\" \"" + c.session + "\" \"OK\"\n"
        "expect \"AT+FDR\"\n"
        "send \"CONNECT\"\n"
        "expect bytes DC2\n"
        "data file:\"" + pageFile + "\"\n"
        "send \"+FPTS:1\" \"+FET:2\" \"OK\"\n"
        "expect \"AT+FDR\"\n"
        "send \"+FHNG:0\"\n"
        "expect \"ATH0\"\nsend \"OK\"\nexpect \"AT+FCLASS=0\"\nsend \"OK\"\nexpect \"ATZ\"\nsend \"OK\"\n";
    HostRunResult run = RunHost(setup);
    // The run must end with exit code 4 after a fax has been received.
    EXPECT_EQ(run.result.exitCode, 4) << run.result.output;
    // Zero means the modem script saw every line it expected, in order.
    EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
    std::vector<uint8_t> file = ReadBytes(run.home + "/FAX0001.FAX");
    FaxFileHeader header;
    ASSERT_EQ(ReadFaxFileHeader(file, header), HeaderStatus::Ok);
    EXPECT_EQ(header.imageFlags, c.flags);
    EXPECT_EQ(header.pageCount, 1);
    // The coded pages start after the first 16 bytes of the file.
    FaxPages pages = SplitPages(std::vector<uint8_t>(file.begin() + 16, file.end()), false);
    ASSERT_EQ(pages.pages.size(), 1u);
    // An empty Difference means the decoded page matches the picture pixel for pixel.
    EXPECT_EQ(Difference(picture, DecodePage(pages.pages[0], false)), "");
    EXPECT_NE(run.log.find("  fax inbound\n"), std::string::npos);
    EXPECT_NE(run.log.find(c.classLine), std::string::npos) << run.log;
    std::string faxin = ReadFile(run.home + "/FAXIN.LOG");
    EXPECT_NE(faxin.find(std::string(c.faxin) + "  +1 555 0100            1  Finished"), std::string::npos) << faxin;
    std::string dat = ReadFile(run.home + "/TARNO.DAT");
    // TARNO.DAT must hold exactly one record.
    ASSERT_EQ(dat.size(), HostRecordSize);
    EXPECT_EQ(dat[7], 1);  // received
    EXPECT_EQ(dat[9], 0);  // aborted
    EXPECT_EQ(dat[10], 0);
  }
}

// The first page arrives complete, and "+FET:1" announces another document. The receiver asks
// again with AT+FDR and gets a report with rate code 7, which these cases never use. The call must
// then end with exit code 1, and the page already received must be kept as BAD0001.FAX.
TEST(HostFax, AFailureAfterAPageKeepsItAsBad) {
  // A second document whose session report names no rate this receiver knows.
  Bitmap picture = TestPicture(20, 4);
  std::vector<uint8_t> page = CodePage(picture, 5);
  for (uint8_t& b : page) b = ReverseBits(b);
  std::string pageFile = MakeTempDir("hostfax") + "/page.bin";
  WriteBytes(pageFile, page);
  HostRunSetup setup;
  setup.config = "PO=2\nIN=ATZ\nFF=HOME\nSP=57600\n";
  setup.script =
      "expect \"ATZ\"\nsend \"OK\"\npause 0.3\n"
      "send \"RING\"\n"
      "expect \"AT+FAA=1;A\"\n"
      "send \"+FCON\"\n"
      "expect rate 19200\n"
      "send \"+FDCS:0,3,0,2,0,0,0,0\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:\"" + pageFile + "\"\n"
      "send \"+FPTS:1\" \"+FET:1\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"+FDCS:0,7,0,2,0,0,0,0\"\n"
      "expect \"ATH0\"\nsend \"OK\"\nexpect \"AT+FCLASS=0\"\nsend \"OK\"\nexpect \"ATZ\"\nsend \"OK\"\n";
  HostRunResult run = RunHost(setup);
  EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.log.find("  bad fax dce code [0,7,0,2,0,0,0,0]\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("  fax saved [" + run.home + "/BAD0001.FAX]\n"), std::string::npos) << run.log;
  std::vector<uint8_t> file = ReadBytes(run.home + "/BAD0001.FAX");
  FaxFileHeader header;
  ASSERT_EQ(ReadFaxFileHeader(file, header), HeaderStatus::Ok);
  EXPECT_EQ(header.pageCount, 1);
  FaxPages pages = SplitPages(std::vector<uint8_t>(file.begin() + 16, file.end()), false);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(Difference(picture, DecodePage(pages.pages[0], false)), "");
  // No TARNO.$$$ may remain after the failed call.
  EXPECT_FALSE(FileExists(run.home + "/TARNO.$$$"));
}

TEST(HostFax, Class1CallerThatNeverAnswersIsHandedOnAsData) {
  // /SA: no answer to CSI/DIS means a data modem; the modem answers again
  // and its bare CONNECT now stands for 300 bit/s.
  HostRunSetup setup;
  setup.config = "PO=2\nIN=ATZ\nSL=300\n";
  setup.args = {"/HOST", "/SA"};
  // After the two HDLC frames, the caller never answers AT+FRH=3. The receiver then sends AT,
  // hangs up twice and answers again. The second bare CONNECT must lead to the data greeting,
  // after which the line stays silent.
  setup.script =
      "expect \"ATZ\"\nsend \"OK\"\npause 0.3\n"
      "send \"RING\"\n"
      "expect \"AT+FAA=1;A\"\n"
      "send \"FAX\"\nsend \"CONNECT\"\n"
      "expect bytes hex:\"FF 03 40\" \"          04.1 ONRAT\" DLE ETX\n"
      "send \"CONNECT\"\n"
      "expect bytes hex:\"FF 13 80 00 6E F8 00\" DLE ETX\n"
      "send \"OK\"\n"
      "expect \"AT+FRH=3\"\n"  // nothing comes back
      "expect \"AT\"\nsend \"OK\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FAA=1;A\"\n"
      "send \"CONNECT\"\n"
      "expect bytes FF \"TARNO 1.40\" CR LF CR LF\n"
      "expect bytes \"Loading the bulletin board.  Please wait.\" CR LF\n"
      "expect silence 0.5\n";
  HostRunResult run = RunHost(setup);
  // The run must end with exit code 2, which this test expects when the call is handed on as data.
  EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.log.find("  software data detect\n"), std::string::npos);
  EXPECT_NE(run.log.find("  data inbound [CONNECT 300]\n"), std::string::npos);
  // The speed of 300 from the bare CONNECT goes into the command line written to DOBBS.SH.
  EXPECT_EQ(ReadFile(run.home + "/DOBBS.SH"), "sh " + run.home + "/EXEBBS.SH 300 2 1440 N/A\n");
}

// Each case calls SetUp and TearDown itself, so it starts from a fresh fixture rather than from
// the previous case's line and log.
TEST_F(HostFixture, CallsThatEndBeforeTheyConnect) {
  struct Case {
    const char* line;
    bool class1;
    const char* screen;
    const char* log;
  };
  const Case cases[] = {
      {"NO CARRIER", false, "Unable to establish connection.", "  call termination by \"no carrier\"\n"},
      {"+FHNG:1", false, "Unable to establish connection.", "  call termination status code [1]\n"},
      // After a Class 1 answer was handed back as a data call.
      {"NO CARRIER", true, "Data connection failed.", "  no carrier\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    // With Class1 set, the same NO CARRIER counts as a failed data call, which changes both the
    // message on screen and the log line.
    TheRun().config.Class1 = c.class1;
    // The RING arrives first, and the case's line is the only answer the modem gives after it.
    line_->Feed("\r\nRING\r\n");
    Answer({std::string("\r\n") + c.line + "\r\n"});
    // Every case must end AnswerCall with code 1.
    EXPECT_EQ(EndCode([] { AnswerCall(); }), 1);
    EXPECT_TRUE(OnScreen(c.screen));
    EXPECT_NE(LogText().find(c.log), std::string::npos);
    TearDown();
  }
}

}  // namespace
