// The command and response engine against a modem on a memory line.
#include "modem.h"
#include "modem_response.h"

#include "console.h"
#include "modem_fixture.h"

namespace {

// Bare line ends between lines produce no entries. The trailing CR alone completes "0", so a line
// needs only a CR to end.
TEST(ModemLines, AssemblyAndClassification) {
  std::string line;
  std::vector<std::string> lines;
  for (char c : std::string("\r\nCONNECT 9600\r\n\r\n0\r")) {
    if (AssembleByte(line, static_cast<uint8_t>(c))) {
      lines.push_back(line);
      line.clear();
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"CONNECT 9600", "0"}));

  // These cases show the matching is exact: "OK " with a trailing blank matches nothing, and
  // "RINGING" is not taken for "RING". "4" is an error but not a live abort, while "ERROR" is
  // both.
  struct Case {
    const char* text;
    bool ok, error, abort;
  } cases[] = {{"OK", true, false, false},     {"0", true, false, false},      {"ERROR", false, true, true},
               {"4", false, true, false},      {"RING", false, false, true},   {"RINGING", false, false, false},
               {"OK ", false, false, false},   {"NO CARRIER", false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsOkLine(c.text), c.ok) << c.text;
    EXPECT_EQ(IsErrorLine(c.text), c.error) << c.text;
    EXPECT_EQ(IsLiveAbortLine(c.text), c.abort) << c.text;
  }
}

using ModemCommandTest = ModemFixture;

// The debug log is sent to a temporary file so the test can check that the waiting RING is logged
// before the reply to ATZ.
TEST_F(ModemCommandTest, NumericOkAnswersAtOnceAndEarlierLinesAreDrainedFirst) {
  std::FILE* debug = std::tmpfile();
  TheRun().config.DebugLog = true;
  TheRun().logs.debug = debug;
  // The ring is already in the line before ATZ is written, so it has to be drained before the
  // command's own reply is read.
  line_->Feed("\r\nRING\r\n");  // a late ring, waiting before the command
  Answer({"\r\n0\r\n"});
  EXPECT_TRUE(ModemCommand("ATZ"));
  EXPECT_EQ(commands_, (std::vector<std::string>{"ATZ"}));
  // Flush and rewind first, so fread sees everything written through the same FILE from its start.
  std::fflush(debug);
  std::rewind(debug);
  char buf[512] = {};
  // At most 511 bytes are read, and the string is built from the count fread returns.
  std::string text(buf, std::fread(buf, 1, sizeof buf - 1, debug));
  EXPECT_NE(text.find("  a=[RING]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  i=[0]\n"), std::string::npos) << text;
  // The run's pointer is cleared before the file is closed, so nothing later writes to a closed
  // stream.
  TheRun().logs.debug = nullptr;
  std::fclose(debug);
}

TEST_F(ModemCommandTest, ErrorEveryTimeFailsAfterThreeQuickAttempts) {
  // Replies alternate between the word and the numeric form of an error. Both count as a failed
  // try, so all three tries are used.
  Answer({"\r\nERROR\r\n", "\r\n4\r\n", "\r\nERROR\r\n"});
  double start = Seconds();
  EXPECT_FALSE(ModemCommand("AT&K3"));
  double took = Seconds() - start;
  // The elapsed time on the test's clock must fall between 2 and 4.5 seconds for the three tries
  // together.
  EXPECT_GT(took, 2.0);
  EXPECT_LT(took, 4.5);
  EXPECT_EQ(commands_.size(), 3u);
  std::string screen = ScreenText();
  std::size_t count = 0;
  for (std::size_t at = 0; (at = screen.find("String failed [AT&K3]", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_NE(LogText().find("  unable to initialize [AT&K3]\n"), std::string::npos);
}

TEST_F(ModemCommandTest, SilenceTimesOutAfterMoreThanThreeSecondsAlsoAcrossMidnight) {
  // The clock starts just before midnight, so the waits of this command run into the next day.
  clock_.Set({1995, 3, 17, 5, 23, 59, 59, 50});
  // No replies at all, so every try ends by timing out.
  Answer({});
  double start = Seconds();
  EXPECT_FALSE(ModemCommand("AT"));
  // The clock reading starts again after midnight, so a day's 86400 seconds are added back. The
  // bounds accept only three timeouts each longer than 3.3 and shorter than 4.4 seconds.
  double took = Seconds() + 86400 - start;
  EXPECT_GT(took, 3 * 3.3);
  EXPECT_LT(took, 3 * 4.4);
}

// The first Esc is waiting before the command starts. The second arrives on the line's second
// write, while the same command is still running.
TEST_F(ModemCommandTest, SecondEscInOneCommandStopsAtOnce) {
  InjectKeyBytes("\x1b");
  int writes = 0;
  line_->onWrite = [&](MemoryLine&, std::string_view) {
    if (++writes == 2) InjectKeyBytes("\x1b");
  };
  try {
    ModemCommand("AT");
    FAIL() << "the run should have ended";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("Press <Esc> to confirm abort."), std::string::npos);
  EXPECT_NE(screen.find("<<< Emergency Abort >>>"), std::string::npos);
  EXPECT_NE(LogText().find("emergency abort"), std::string::npos);
}

using ModemResponseTest = ModemFixture;

// With LiveAbort set, RINGING is kept as an ordinary response. RING ends the run with code 1 and
// is logged as a live abort.
TEST_F(ModemResponseTest, RingingIsNotALiveAbortButRingIs) {
  TheRun().modem.LiveAbort = true;
  line_->Feed("\r\nRINGING\r\n");
  ModemResponse();
  EXPECT_EQ(TheRun().state.LastResponse, "RINGING");
  line_->Feed("\r\nRING\r\n");
  try {
    ModemResponse();
    FAIL();
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.code, 1);
  }
  EXPECT_NE(LogText().find("  live abort [RING]\n"), std::string::npos);
}

TEST_F(ModemResponseTest, IdentityReportsNameTheRemote) {
  // The identity reaches RemoteId without its quotes and outer blanks, padded with blanks on the
  // right. The log shows it unpadded.
  line_->Feed("\r\n+FTSI: \"  ABC  \"\r\n");
  ModemResponse();
  EXPECT_EQ(TheRun().call.RemoteId, "ABC                 ");
  EXPECT_NE(LogText().find("  remote identity [ABC]\n"), std::string::npos);
}

TEST_F(ModemResponseTest, ShortWaitReturnsWithoutALine) {
  // ResponseArrived is set beforehand so the test can see that a wait returning without a line
  // clears it.
  TheRun().modem.ShortWait = true;
  TheRun().modem.ResponseArrived = true;
  line_->Feed("\r\n");  // a lone line end is no response
  ModemResponse();
  EXPECT_FALSE(TheRun().modem.ResponseArrived);
}

// Nothing is fed, so the response wait times out. The only reply is the OK to the hang-up command.
// The exit code is 14 with extended results and 1 without.
TEST_F(ModemResponseTest, TimeoutHangsUpAndEndsWithTheReasonsErrorlevel) {
  for (bool extended : {false, true}) {
    TheRun().config.ExtendedResults = extended;
    Answer({"\r\nOK\r\n"});  // the hang-up command
    try {
      ModemResponse();
      FAIL();
    } catch (const RunEnded& end) {
      EXPECT_EQ(end.code, extended ? 14 : 1);
    }
    // The blank that stops whatever the modem was doing comes first.
    EXPECT_EQ(commands_.back(), " ATH0Z");
    // Answer does not reset next_, so both it and commands_ are cleared here. That lets the second
    // pass answer its own hang-up and lets back() refer to that pass.
    commands_.clear();
    next_ = 0;
  }
  EXPECT_NE(LogText().find("  40 second timeout\n"), std::string::npos);
  EXPECT_NE(ScreenText().find("<<< Timeout >>>"), std::string::npos);
}

TEST_F(ModemResponseTest, BytesAtTheWrongSpeedWarnOnce) {
  // Forty bytes that form no line, followed by a normal OK.
  line_->Feed(std::string(40, '\xF0') + "\rOK\r");
  ModemResponse();
  std::string log = LogText();
  EXPECT_NE(log.find("DTE not at the right speed"), std::string::npos);
  // find and rfind agree only when the text appears exactly once.
  EXPECT_EQ(log.find("DTE not at the right speed"), log.rfind("DTE not at the right speed"));
  EXPECT_NE(ScreenText().find("WARNING: Modem not talking to TARNO at same speed"), std::string::npos);
}

TEST_F(ModemResponseTest, EscAbandonsTheCallAndSpaceInterruptsADial) {
  // While a dial is waited on, a space is passed to the modem as a lone blank. The line answers
  // that write with NO CARRIER, and the wait ends as a user interrupt.
  TheRun().state.DialWaitActive = true;
  InjectKeyBytes(" ");
  line_->onWrite = [](MemoryLine& line, std::string_view bytes) {
    if (bytes == " ") line.Feed("\r\nNO CARRIER\r\n");
  };
  ModemResponse();
  EXPECT_TRUE(TheRun().state.UserInterrupted);
  EXPECT_EQ(TheRun().state.LastResponse, "NO CARRIER");

  TheRun().state.LastResponse = "x";
  // Esc ends the run with code 0 after the hang-up is answered, and leaves both log entries
  // checked below.
  InjectKeyBytes("\x1b");
  Answer({"\r\nOK\r\n"});
  try {
    ModemResponse();
    FAIL();
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  std::string log = LogText();
  EXPECT_NE(log.find("  user interrupt\n"), std::string::npos);
  EXPECT_NE(log.find("  user escape\n"), std::string::npos);
  EXPECT_NE(log.find("  debug ["), std::string::npos);
}

// The waits below the run's policy: every ending comes back as a value, and
// none of them ends the run (the fixture would turn that into an exception).
using ModemWaitTest = ModemFixture;

TEST_F(ModemWaitTest, AResponseWaitReportsHowItEnded) {
  // The same response timeout is used for every case.
  TheRun().state.ResponseTimeout = 5;
  // Each case sets both flags itself, so a case does not depend on the ones before it. Without
  // LiveAbort, CONNECT and RING are ordinary lines. With it, ERROR gives LiveAbort but RINGING is
  // still a line. With ShortWait, a partial "CON" gives NoResponse yet is still stored. A lone
  // line end gives Timeout with an empty response.
  struct Case {
    const char* bytes;
    bool liveAbort, shortWait;
    ResponseEvent event;
    const char* line;
  } cases[] = {
      {"\r\nCONNECT\r\n", false, false, ResponseEvent::Line, "CONNECT"},
      {"\r\nRING\r\n", false, false, ResponseEvent::Line, "RING"},
      {"\r\nERROR\r\n", true, false, ResponseEvent::LiveAbort, "ERROR"},
      {"\r\nRINGING\r\n", true, false, ResponseEvent::Line, "RINGING"},
      {"\r\nCON", false, true, ResponseEvent::NoResponse, "CON"},
      {"\r\n", false, false, ResponseEvent::Timeout, ""},
  };
  for (const Case& c : cases) {
    TheRun().modem.LiveAbort = c.liveAbort;
    TheRun().modem.ShortWait = c.shortWait;
    line_->Feed(c.bytes);
    ResponseWait wait = StartResponseWait();
    EXPECT_EQ(ReadResponse(wait), c.event) << c.bytes;
    EXPECT_EQ(TheRun().state.LastResponse, c.line) << c.bytes;
  }
}

// After the key is read the clock moves on 4 s, and the wait then times out. The total must stay
// under 7.5 s, which is only possible if the key did not restart the 5-second clock.
TEST_F(ModemWaitTest, AKeyPausesAWaitWithoutRestartingItsClock) {
  TheRun().state.ResponseTimeout = 5;
  InjectKeyBytes(" ");
  double start = Seconds();
  ResponseWait wait = StartResponseWait();
  ASSERT_EQ(ReadResponse(wait), ResponseEvent::Key);
  ReadKeyCode();
  clock_.Advance(4000);  // the key took its time
  EXPECT_EQ(ReadResponse(wait), ResponseEvent::Timeout);
  EXPECT_LT(Seconds() - start, 7.5);

  // A command paused by a key goes on with the same try: not sent again.
  line_->onWrite = [this](MemoryLine&, std::string_view bytes) {
    commands_.emplace_back(bytes);
    InjectKeyBytes("x");
  };
  // CommandTries carries the command and its try across calls of TryCommand.
  CommandTries tries{"ATZ"};
  ASSERT_EQ(TryCommand(tries), CommandEvent::Key);
  ReadKeyCode();
  line_->Feed("\r\nOK\r\n");
  EXPECT_EQ(TryCommand(tries), CommandEvent::Ok);
  // A single write shows the second call went on waiting for the same try instead of sending the
  // command again.
  EXPECT_EQ(commands_, (std::vector<std::string>{"ATZ\r"}));
}

}  // namespace
