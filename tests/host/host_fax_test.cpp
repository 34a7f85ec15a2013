// Host-mode calls that the fax reception ends: a Class 2 fax received and
// counted in TARNO.DAT, and calls that end before they were connected.
#include <gtest/gtest.h>

#include "answer.h"
#include "faxcheck.h"
#include "host_fixture.h"
#include "host_mode.h"
#include "host_run.h"
#include "reception_fixture.h"

namespace {

TEST(HostFax, Class2CallIsReceivedAndCounted) {
  std::vector<uint8_t> page = CodePage(TestPicture(20, 3), 5);
  for (uint8_t& b : page) b = ReverseBits(b);  // Class 2 sends each byte the other way round
  std::string pageFile = MakeTempDir("hostfax") + "/page.bin";
  WriteBytes(pageFile, page);
  HostRunSetup setup;
  setup.config = "PO=2\nIN=ATZ\nFF=HOME\n";
  setup.script =
      "expect \"ATZ\"\nsend \"OK\"\npause 0.3\n"
      "send \"RING\"\n"
      "expect \"AT+FAA=1;A\"\n"
      "send \"+FCON\"\n"
      "send \"+FTSI: \\\" +1 555 0100 \\\"\" \"+FDCS:1,3,0,2,0,0,0,0\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"CONNECT\"\n"
      "expect bytes DC2\n"
      "data file:\"" + pageFile + "\"\n"
      "send \"+FPTS:1\" \"+FET:2\" \"OK\"\n"
      "expect \"AT+FDR\"\n"
      "send \"+FHNG:0\"\n"
      "expect \"ATH0\"\nsend \"OK\"\nexpect \"AT+FCLASS=0\"\nsend \"OK\"\nexpect \"ATZ\"\nsend \"OK\"\n";
  HostRunResult run = RunHost(setup);
  EXPECT_EQ(run.result.exitCode, 4) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_TRUE(FileExists(run.home + "/FAX0001.FAX"));
  EXPECT_NE(run.log.find("  fax inbound\n"), std::string::npos);
  std::string dat = ReadFile(run.home + "/TARNO.DAT");
  ASSERT_EQ(dat.size(), HostRecordSize);
  EXPECT_EQ(dat[7], 1);  // received
  EXPECT_EQ(dat[9], 0);  // aborted
  EXPECT_EQ(dat[10], 0);
}

TEST(HostFax, Class1CallerThatNeverAnswersIsHandedOnAsData) {
  // /SA: no answer to CSI/DIS means a data modem; the modem answers again
  // and its bare CONNECT now stands for 300 bit/s.
  HostRunSetup setup;
  setup.config = "PO=2\nIN=ATZ\nSL=300\n";
  setup.args = {"/HOST", "/SA"};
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
  EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.log.find("  software data detect\n"), std::string::npos);
  EXPECT_NE(run.log.find("  data inbound [CONNECT 300]\n"), std::string::npos);
  EXPECT_EQ(ReadFile(run.home + "/DOBBS.SH"), "sh " + run.home + "/EXEBBS.SH 300 2 1440 N/A\n");
}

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
    TheRun().config.Class1 = c.class1;
    line_->Feed("\r\nRING\r\n");
    Answer({std::string("\r\n") + c.line + "\r\n"});
    EXPECT_EQ(EndCode([] { AnswerCall(); }), 1);
    EXPECT_TRUE(OnScreen(c.screen));
    EXPECT_NE(LogText().find(c.log), std::string::npos);
    TearDown();
  }
}

}  // namespace
