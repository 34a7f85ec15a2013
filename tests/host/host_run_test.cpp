// tarno /HOST from outside: the scripted modem rings and connects, keys come
// through standard input; exit codes, DOBBS.SH, TARNO.DAT and the log are
// checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "host_mode.h"
#include "host_run.h"

namespace {

// PO=2 shows up as the 2 after the rate in each DOBBS.SH line below, and IN=ATZ is the init
// command InitScript expects.
constexpr const char* BaseConfig = "PO=2\nIN=ATZ\n";
constexpr const char* InitScript = "expect \"ATZ\"\nsend \"OK\"\npause 0.3\n";
// The three commands the host sends on leaving after Esc, each answered OK.
constexpr const char* ResetScript =
    "expect \"ATH0\"\nsend \"OK\"\nexpect \"AT+FCLASS=0\"\nsend \"OK\"\nexpect \"ATZ\"\nsend \"OK\"\n";
// Greeting and Loading are what a data caller receives once connected, in this order.
constexpr const char* Greeting = "expect bytes FF \"TARNO 1.40\" CR LF CR LF\n";
constexpr const char* Loading = "expect bytes \"Loading the bulletin board.  Please wait.\" CR LF\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the board script as the sysop's batch file would, with an EXEBBS.SH
// that records its arguments one a line.
std::string RunBoardScript(const std::string& home) {
  // EXEBBS.SH writes each argument it gets on its own line to ARGS, so the file shows how the
  // shell split the DOBBS.SH line.
  WriteFile(home + "/EXEBBS.SH", "printf '%s\\n' \"$@\" > ARGS\n");
  std::string command = "cd '" + home + "' && sh DOBBS.SH";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return ReadFile(home + "/ARGS");
}

TEST(HostRun, DataCallerIsHandedOnWithItsRateEchoAndQuotedCallerId) {
  HostRunSetup setup;
  setup.config = std::string(BaseConfig) + "RI=2\n";
  // The NAME line holds command substitutions, backquotes, a semicolon and a single quote; RI=2
  // makes the second ring set off the answer.
  setup.script = std::string(InitScript) +
                 "send \"RING\"\n"
                 "send \"NMBR = 555 1234\"\n"
                 "send \"NAME = $(id>P)`id>Q`;id>R'x\"\n"
                 "send \"RING\"\n"
                 "expect \"AT+FAA=1;A\"\n"
                 "send \"CARRIER 14400\"\n"
                 "send \"CONNECT 14400/ARQ/V42BIS\"\n" +
                 Greeting + Loading + "expect silence 0.5\n";  // no hang-up, no reset
  HostRunResult run = RunHost(setup);
  EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_TRUE(Has(run.result.output, "-> Ring 1 out of 2"));
  EXPECT_TRUE(Has(run.result.output, "Error correcting modem."));
  EXPECT_TRUE(Has(run.log, "  caller id [555_1234 $(id>P)`id>Q`;id>R'x]\n"));
  EXPECT_TRUE(Has(run.log, "  data inbound [CONNECT 14400/ARQ/V42BIS]\n"));

  std::string script = ReadFile(run.home + "/DOBBS.SH");
  // The name is single-quoted, with its own quote written as '\'' so that the shell takes the
  // whole name as text.
  EXPECT_EQ(script, "sh " + run.home + "/EXEBBS.SH 14400 2 1440 /ARQ/V42BIS 555_1234 '$(id>P)`id>Q`;id>R'\\''x'\n");
  EXPECT_EQ(RunBoardScript(run.home), "14400\n2\n1440\n/ARQ/V42BIS\n555_1234\n$(id>P)`id>Q`;id>R'x\n");
  // None of the commands in the name ran, so P, Q and R were never created.
  for (const char* name : {"/P", "/Q", "/R"}) EXPECT_FALSE(FileExists(run.home + name)) << name;

  // The data call was counted and saved at the end of the run.
  std::string dat = ReadFile(run.home + "/TARNO.DAT");
  ASSERT_EQ(dat.size(), HostRecordSize);
  EXPECT_EQ(static_cast<uint8_t>(dat[0]), 0x1A);
  // Bytes 5 and 6 hold the call counter low byte first, here 1, where the third field sits in the
  // encoding test.
  EXPECT_EQ(dat[5], 1);
  EXPECT_EQ(dat[6], 0);
}

TEST(HostRun, RingModeAnswersAtOnceAndKeepsNoStatistics) {
  HostRunSetup setup;
  setup.config = BaseConfig;
  // /RING answers at once without waiting for a ring, and the run writes no TARNO.DAT.
  setup.args = {"/RING"};
  setup.script = std::string(InitScript) + "expect \"AT+FAA=1;A\"\nsend \"CONNECT 14400/V42\"\n" + Greeting + Loading +
                 "expect silence 0.5\n";
  HostRunResult run = RunHost(setup);
  EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_EQ(ReadFile(run.home + "/DOBBS.SH"), "sh " + run.home + "/EXEBBS.SH 14400 2 1440 /V42 N/A\n");
  EXPECT_FALSE(FileExists(run.home + "/TARNO.DAT"));
}

TEST(HostRun, MailerSendingTheCrashStringLeavesWithItsErrorlevel) {
  // A carriage return restarts the text, so "*" CR "*" is no crash call.
  HostRunSetup setup;
  // CM=**,50 makes ** the crash string with exit level 50; the banner set by DO is expected again
  // after the CR restarts the text.
  setup.config = std::string(BaseConfig) + "DO=Press ESC to enter\nCM=**,50\n";
  setup.script = std::string(InitScript) + "send \"RING\"\nexpect \"AT+FAA=1;A\"\nsend \"CONNECT 9600\"\n" + Greeting +
                 "expect bytes \"Press ESC to enter\" CR LF\n"
                 "raw \"*\" CR\n"
                 "expect bytes \"Press ESC to enter\" CR LF\n"
                 "raw \"**\"\n"
                 "expect silence 0.5\n";
  HostRunResult run = RunHost(setup);
  EXPECT_EQ(run.result.exitCode, 50) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_TRUE(Has(run.result.output, "Non error correcting modem."));
  EXPECT_TRUE(Has(run.result.output, "Inbound identified as mail crash call."));
  EXPECT_TRUE(Has(run.log, "  incoming mail crash call\n"));
  EXPECT_FALSE(FileExists(run.home + "/DOBBS.SH"));
  std::string dat = ReadFile(run.home + "/TARNO.DAT");
  ASSERT_EQ(dat.size(), HostRecordSize);
  EXPECT_EQ(dat[11], 1);  // mail crash calls
}

TEST(HostRun, KeysOnTheHostScreen) {
  struct Case {
    const char* name;
    std::string keys;
    std::string config;
    std::string modemAfter;
    int exitCode;
    std::string output;
  };
  // Alt keys reach the host as Esc and then the letter; Ctrl+A forces the answer and hands a 2400
  // caller on with code 2; Enter ends with code 3 and a local board script.
  const Case cases[] = {
      {"Esc", "\x1b", "", ResetScript, 0, ""},
      {"Alt+Q exit key", "\x1bq", "KY=Q,50\n", ResetScript, 50, "<Alt-Q> pressed."},
      // Alt+W has no level: a beep, and the host waits on until Esc.
      {"Alt+W without a level", "\x1bw\x1b", "KY=Q,50\n", ResetScript, 0, ""},
      {"Ctrl+A", "\x01", "", std::string("expect \"AT+FAA=1;A\"\nsend \"CONNECT 2400\"\n") + Greeting + Loading, 2, ""},
      // Local logon busies the line out and leaves it so.
      {"Enter", "\r", "", "expect \"ATH0M\"\nsend \"OK\"\nexpect silence 0.5\n", 3, "Busying out phone line."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRunSetup setup;
    setup.config = BaseConfig + c.config;
    setup.script = std::string(InitScript) + c.modemAfter;
    setup.keys = c.keys;
    HostRunResult run = RunHost(setup);
    EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
    EXPECT_TRUE(Has(run.result.output, c.output)) << run.result.output;
    if (c.exitCode == 3) {
      EXPECT_EQ(ReadFile(run.home + "/DOBBS.SH"), "sh " + run.home + "/EXEBBS.SH LOCAL 2 0\n");
      EXPECT_TRUE(Has(run.log, "  local logon\n"));
    }
  }
}

TEST(HostRun, StatisticsSurviveTheRunAndCtrlRResetsThem) {
  HostRecord record;
  record.calls = 5;
  // 300 does not fit in one byte, so the check covers both bytes of the fax counter.
  record.faxesReceived = 300;
  auto bytes = EncodeHostRecord(record);
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "Ctrl+R" : "kept");
    HostRunSetup setup;
    setup.config = BaseConfig;
    setup.script = std::string(InitScript) + ResetScript;
    // \x12 is Ctrl+R, which zeroes the counters before Esc ends the run; either way the record is
    // saved at the end.
    setup.keys = reset ? "\x12\x1b" : "\x1b";
    setup.dataFile.assign(bytes.begin(), bytes.end());
    HostRunResult run = RunHost(setup);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
    std::string dat = ReadFile(run.home + "/TARNO.DAT");
    ASSERT_EQ(dat.size(), HostRecordSize);
    std::array<uint8_t, HostRecordSize> saved;
    std::copy(dat.begin(), dat.end(), saved.begin());
    HostRecord after = DecodeHostRecord(saved);
    EXPECT_EQ(after.calls, reset ? 0 : 5);
    EXPECT_EQ(after.faxesReceived, reset ? 0 : 300);
  }
}

}  // namespace
