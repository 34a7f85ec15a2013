// Host mode in process: TARNO.DAT, the status box, the event schedule and
// the idle limit on a clock the test holds, and answering and data calls on
// a memory line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "answer.h"
#include "call_state.h"
#include "data_caller.h"
#include "events.h"
#include "host_fixture.h"
#include "host_mode.h"
#include "modes.h"
#include "panel.h"
#include "strings.h"

namespace {

// --- TARNO.DAT ---

TEST_F(HostFixture, RecordIsFifteenLittleEndianBytes) {
  // The expected bytes open with one that no field supplies, then give each field low byte first,
  // so 0x1234 is written as 0x34 then 0x12.
  HostRecord record{0x1234, 0x5678, 1, 2, 3, 0x0102, NoEvent};
  auto bytes = EncodeHostRecord(record);
  const std::array<uint8_t, HostRecordSize> expected = {0x1A, 0x34, 0x12, 0x78, 0x56, 1, 0, 2,
                                                        0,    3,    0,    2,    1,    0xFF, 0xFF};
  EXPECT_EQ(bytes, expected);
  // Decoding the encoded bytes must give the same fields back, the NoEvent marker in the last two
  // bytes included.
  HostRecord back = DecodeHostRecord(bytes);
  EXPECT_EQ(back.crashCalls, 0x0102);
  EXPECT_EQ(back.resetDate, 0x5678);
  EXPECT_EQ(back.LastEvent, NoEvent);
}

TEST_F(HostFixture, ADataFileOfTwoRecordsIsReplacedByAFreshOne) {
  // Thirty bytes is two records' length; LoadHostRecord does not read a file of that size but
  // replaces it with one fresh 15-byte record.
  WriteFile(HostDataFileName(), std::string(30, '\x05'));
  // The fresh record takes its reset time and date from the held clock, so the expected bytes
  // depend on this moment.
  At(12, 34, 56);
  LoadHostRecord();
  std::string dat = DataFile();
  ASSERT_EQ(dat.size(), HostRecordSize);
  // 12:34:56 and 17 March 1995 packed as a DOS file time and date.
  const std::string expected = {'\x1A', '\x5C', '\x64', '\x71', '\x1E', 0, 0, 0, 0, 0, 0, 0, 0, '\xFF', '\xFF'};
  EXPECT_EQ(dat, expected);
}

TEST_F(HostFixture, CountersAreReadAndSavedBackWhenTheRunCloses) {
  // A default record with only three counters set, written where LoadHostRecord reads it.
  HostRecord record;
  record.calls = 7;
  record.faxesReceived = 3;
  record.faxesAborted = 1;
  auto bytes = EncodeHostRecord(record);
  WriteFile(HostDataFileName(), std::string(bytes.begin(), bytes.end()));
  LoadHostRecord();
  EXPECT_EQ(TheHost().record.calls, 7);
  // Received goes from 3 to 5 with the two saves, while aborted must end where it was loaded.
  CountFaxStarted(TheHost());
  CountFaxSaved(TheHost());
  CountFaxSaved(TheHost());  // a reception that was never counted as started
  // CloseLogs writes the record back because SetUp set statisticsKept; the counts are then read
  // from the file's bytes.
  CloseLogs();
  std::string dat = DataFile();
  ASSERT_EQ(dat.size(), HostRecordSize);
  EXPECT_EQ(dat[7], 5);  // received
  EXPECT_EQ(dat[9], 1);  // aborted: one up at the start, one down when saved, never below
}

TEST_F(HostFixture, ADataFileThatCannotBeMadeEndsTheRun) {
  // A directory at the data file's path keeps the file from being created, so LoadHostRecord shows
  // error 21 and ends the run with code 0.
  ASSERT_EQ(::mkdir(HostDataFileName().c_str(), 0755), 0);
  EXPECT_EQ(EndCode([] { LoadHostRecord(); }), 0);
  EXPECT_TRUE(OnScreen("Error [21] creating data file [" + HostDataFileName() + "]"));
}

// --- status box ---

TEST_F(HostFixture, StatusBoxShowsTimesCountersAndKeys) {
  At(9, 5, 7);
  TheRun().logs.TimeStamp = "08:00:00";
  TheHost().record.calls = 12;
  TheHost().record.crashCalls = 3;
  // The box's top-left corner goes at column 5, row 2, and every position checked below follows
  // from it.
  TheHost().boxX = 5;
  TheHost().boxY = 2;
  DrawStatusBox();
  // Columns and rows count from 1, so the substring starts at column minus one.
  auto text = [](int column, int row, std::size_t n) { return RowText(row).substr(column - 1, n); };
  EXPECT_EQ(CellAt(5, 2).ch, 0xC9);
  EXPECT_EQ(CellAt(39, 17).ch, 0xBC);  // bottom right: 33 wide, 14 high inside
  EXPECT_EQ(text(18, 3, 9), "T A R N O");
  EXPECT_EQ(CellAt(18, 3).attr, 30);
  EXPECT_EQ(text(5, 6, 35), "\xCC" + std::string(33, '\xCD') + "\xB9");
  EXPECT_EQ(text(7, 7, 12), "Current time");
  // The current time sits five rows below the box's top from column 30 in attribute 27, and the
  // TimeStamp value one row lower.
  EXPECT_EQ(text(30, 7, 8), "09:05:07");
  EXPECT_EQ(CellAt(30, 7).attr, 27);
  EXPECT_EQ(text(30, 8, 8), "08:00:00");
  EXPECT_EQ(text(7, 9, 20), "Number of data calls");
  // Counters are right-aligned in five columns: 12 on the data-calls row, the crash count 3 three
  // rows lower.
  EXPECT_EQ(text(33, 9, 5), "   12");
  EXPECT_EQ(text(33, 12, 5), "    3");
  EXPECT_EQ(text(7, 13, 10), "Next event");
  EXPECT_EQ(text(7, 15, 31), "[^R] Reset    [^A] Force Answer");
  // The key names inside the brackets use attribute 31, the brackets and key descriptions 29.
  EXPECT_EQ(CellAt(7, 15).attr, 29);
  EXPECT_EQ(CellAt(8, 15).attr, 31);
  EXPECT_EQ(CellAt(22, 15).attr, 31);
  EXPECT_EQ(text(7, 16, 31), "[Esc] Exit  [Enter] Local Logon");
  EXPECT_EQ(CellAt(20, 16).attr, 31);

  // SilentAnswer turns the counter label into voice calls and fills row 12, where the crash count
  // stood, with the silent-answer notice in attribute 79.
  TheRun().config.SilentAnswer = true;
  DrawStatusBox();
  EXPECT_EQ(text(7, 9, 21), "Number of voice calls");
  EXPECT_EQ(text(6, 12, 33), " Supra Silent Answer Mode" + std::string(8, ' '));
  EXPECT_EQ(CellAt(6, 12).attr, 79);
}

TEST_F(HostFixture, StatusBoxHopsEveryTenSecondsUnlessTold) {
  // Each pass calls SetUp and TearDown itself, so both settings start from the same state.
  for (bool hop : {true, false}) {
    SCOPED_TRACE(hop ? "hopping" : "staying");
    SetUp();
    TheRun().config.HopStatusBox = hop;
    // The clock starts at 12:00:00 and types Esc once Idle brings it to 12:00:25; the rows on
    // screen at that moment are kept.
    TypingClock clock({1995, 3, 17, 5, 12, 0, 0, 0});
    clock.keyAt = 12 * 3600 + 25;
    clock.keys = "\x1b";
    SetClock(&clock);
    // Esc makes the host reset the modem with three commands, each answered here by one OK.
    Answer({"\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n"});  // the reset at the end
    line_->Feed("\n");  // a stray byte is dropped
    EXPECT_EQ(EndCode([] { HostLoop(); }), 0);
    const HostState& host = TheHost();
    ASSERT_FALSE(clock.rowsAtKey.empty());
    // rowsAtKey holds row 1 at index 0, so index boxY + 4 is the time row, and offset boxX + 24 is
    // column 30 when boxX is 5, as in the status box test.
    std::string shown = clock.rowsAtKey[host.boxY + 4].substr(static_cast<std::size_t>(host.boxX + 24), 8);
    if (hop) {
      // Hopping moves the box off the top-left corner and redraws the time each second, so the
      // last redraw before 12:00:25 shows 12:00:24.
      EXPECT_FALSE(host.boxX == 1 && host.boxY == 1);
      EXPECT_EQ(shown, "12:00:24");  // every second
    } else {
      // Staying, the box's top-left corner is the screen's first cell.
      EXPECT_EQ(clock.rowsAtKey[0][0], '\xC9');
      EXPECT_EQ(shown, "12:00:21");  // the time moves on in steps of ten seconds
    }
    EXPECT_EQ(commands_, (std::vector<std::string>{"ATH0", "AT+FCLASS=0", "ATZ"}));
    TearDown();
  }
}

// --- events and the idle limit ---

TEST_F(HostFixture, NearestEventIsAwaitedToItsLastSecond) {
  // Two events given out of time order: 02:00 with level 20, then 01:00 with level 30.
  AddEvent(2, 0, 20);
  AddEvent(1, 0, 30);
  At(0, 59, 10);
  Answer({"\r\nOK\r\n"});  // the busy-out
  // From 00:59:10 the 01:00 event is nearest, so EventCheck busies the line out and ends the run
  // with its level 30.
  EXPECT_EQ(EndCode([] { EventCheck(); }), 30);
  LocalTime now = clock_.Now();
  // The clock is left at 3600 + 59 seconds, 01:00:59, the last second of the event's minute.
  EXPECT_EQ(now.hour * 3600 + now.minute * 60 + now.second, 3600 + 59);
  EXPECT_EQ(commands_, std::vector<std::string>{"ATH0M"});
  // Rows 4 and 5 show the exit level and the time reached.
  EXPECT_EQ(RowText(4).substr(22, 3), " 30");
  EXPECT_EQ(RowText(5).substr(17, 8), "01:00:59");
  EXPECT_NE(LogText().find("  event exit with errorlevel [30]\n"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(DataFile()[13]), 0xFF);  // nothing pending any more
}

TEST_F(HostFixture, EventChoiceAndCatchingUp) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> events;  // hour, minute, errorlevel
    uint16_t lastEvent;
    int hour, minute;
    int exitCode;  // -1: the check returns
    int shownMinutes;
  };
  // At 02:58 the check waits out two minutes and exits with 40, the first of two 03:00 events;
  // from 03:01 a lone 03:00 event is 1439 minutes away, a day less one; from 12:00 the 23:00 event
  // is 660.
  const Case cases[] = {
      {"same time: the first given runs", {{3, 0, 40}, {3, 0, 41}}, NoEvent, 2, 58, 40, 2},
      {"missed event is caught up", {{3, 0, 20}, {5, 0, 30}}, 180, 4, 0, 20, -1},
      {"a single missed event waits for tomorrow", {{3, 0, 20}}, 180, 3, 1, -1, 1439},
      {"far away: the minutes are shown", {{23, 0, 11}}, NoEvent, 12, 0, -1, 660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (auto e : c.events) AddEvent(e[0], e[1], e[2]);
    // LastEvent takes a minute of the day, as AddEvent stores hour times 60 plus minute; 180 is
    // 03:00.
    TheHost().record.LastEvent = c.lastEvent;
    At(c.hour, c.minute, 0);
    Answer({"\r\nOK\r\n"});
    int code = EndCode([] { EventCheck(); });
    EXPECT_EQ(code, c.exitCode);
    // -1 from EndCode means EventCheck returned without ending the run.
    if (code == -1) {
      EXPECT_EQ(TheHost().nextEventMinutes, c.shownMinutes);
      EXPECT_EQ(RowText(12).substr(20, 13), BlankPad(NumberToText(c.shownMinutes), 5) + " minutes");
      // After a return, the record names the first event's minute of the day, and that value
      // survives encoding and decoding.
      EXPECT_EQ(DecodeHostRecord(EncodeHostRecord(TheHost().record)).LastEvent, c.events[0][0] * 60 + c.events[0][1]);
    }
    // shownMinutes is -1 only in the catch-up case, which exits with level 20 at 04:00 after
    // showing the catching-up notice.
    if (c.shownMinutes == -1) {
      EXPECT_TRUE(OnScreen("CATCHING UP ON MISSED EVENT..."));
    }
    TearDown();
  }
}

TEST_F(HostFixture, EscWhileAnEventIsPendingLeavesTheLineBusy) {
  AddEvent(1, 0, 30);
  At(0, 59, 10);
  // Esc comes once the line is busy: earlier it would ask to confirm an abort.
  line_->onWrite = [this](MemoryLine& line, std::string_view bytes) {
    commands_.push_back(std::string(bytes.substr(0, bytes.find('\r'))));
    line.Feed("\r\nOK\r\n");
    InjectKeyBytes("\x1b");
  };
  // The run ends with code 0, and no reset commands follow the busy-out.
  EXPECT_EQ(EndCode([] { EventCheck(); }), 0);
  EXPECT_TRUE(OnScreen("Program aborted."));
  EXPECT_EQ(commands_, std::vector<std::string>{"ATH0M"});
}

TEST_F(HostFixture, IdleLimitCountsAcrossMidnight) {
  TheRun().config.IdleLimit = 30;
  // Host mode began at 23:50, minute 1430 of the day.
  TheHost().startMinute = 23 * 60 + 50;
  At(0, 19, 0);
  // At 00:19 the idle time is 1440 - 1430 + 19 = 29 minutes, one short of the limit, so the check
  // returns; with no events the screen shows none scheduled.
  EXPECT_EQ(EndCode([] { EventCheck(); }), -1);
  EXPECT_TRUE(OnScreen("None scheduled"));
  At(0, 20, 0);
  Answer({"\r\nOK\r\n"});
  // At 00:20 the idle time reaches 30 minutes, the limit: the line is busied out and the run ends
  // with code 6.
  EXPECT_EQ(EndCode([] { EventCheck(); }), 6);
  EXPECT_TRUE(OnScreen("Idle time limit reached."));
  EXPECT_NE(LogText().find("  idle [30] minutes\n"), std::string::npos);
  EXPECT_EQ(commands_, std::vector<std::string>{"ATH0M"});
}

// --- answering and data callers ---

TEST_F(HostFixture, RingsAreCountedAndCallerIdCollectedBeforeTheAnswer) {
  TheRun().config.RingsToAnswer = 3;
  // The caller id lines arrive between the first and second rings, before the third ring sets off
  // the answer.
  line_->Feed("\r\nRING\r\n\r\nDATE = 1210\r\n\r\nTIME = 1403\r\n\r\nNMBR = 555 1234\r\n\r\nRING\r\n\r\nRING\r\n");
  Answer({"\r\nCARRIER 14400\r\n\r\nCONNECT 38400/ARQ\r\n"});
  // Code 2 is a data caller handed on once DOBBS.SH is written.
  EXPECT_EQ(EndCode([] { AnswerCall(); }), 2);
  ASSERT_FALSE(commands_.empty());
  EXPECT_EQ(commands_[0], "AT+FAA=1;A");
  EXPECT_TRUE(OnScreen("-> Ring 1 out of 3"));
  EXPECT_TRUE(OnScreen("-> Ring 2 out of 3"));
  EXPECT_FALSE(OnScreen("-> Ring 3"));
  // The space in the number becomes an underscore, so each caller id part stays one word.
  EXPECT_EQ(RowText(12).substr(2, 22), "[ 1210 1403 555_1234 ]");
  std::string log = LogText();
  EXPECT_LT(log.find("  caller id [1210 1403 555_1234]\n"), log.find("  answering phone\n"));
  // The carrier rate, not the DTE rate of the connect line.
  EXPECT_EQ(BoardScript(), Exebbs() + " 14400 COM2 1440 /ARQ 1210 1403 555_1234\n");
  EXPECT_EQ(TheHost().record.calls, 1);
}

TEST_F(HostFixture, OtherLinesDuringTheAnswer) {
  // ResumeAfterConnect makes the host send ATO after the DATA report, as the second command
  // written.
  TheRun().config.ResumeAfterConnect = true;
  line_->Feed("\r\nRING\r\n");
  // The modem echoes the answer command, reports DATA, says something odd,
  // then connects.
  Answer({"\r\nAT+FAA=1;A\r\n\r\nDATA\r\n", "\r\nHELLO\x07\r\n\r\nCONNECT 2400/ARQ\r\n"});
  EXPECT_EQ(EndCode([] { AnswerCall(); }), 2);
  EXPECT_EQ(commands_[1], "ATO");
  EXPECT_TRUE(OnScreen("Taking modem out of command mode."));
  std::string log = LogText();
  // The odd line is logged with its bell shown as a question mark, while the echoed answer command
  // is not logged as an id.
  EXPECT_NE(log.find("  extra id [HELLO?]\n"), std::string::npos);
  EXPECT_EQ(log.find("extra id [AT+FAA"), std::string::npos);
}

TEST_F(HostFixture, NoAnswerForTwoMinutesFailsTheCall) {
  line_->Feed("\r\nRING\r\n");
  double start = Seconds();
  // With only a ring and no reply to the answer command, the call fails with code 1 after at least
  // 120 seconds and is never logged as a data call.
  EXPECT_EQ(EndCode([] { AnswerCall(); }), 1);
  EXPECT_GE(Seconds() - start, 120.0);
  EXPECT_EQ(LogText().find("data inbound"), std::string::npos);
}

TEST_F(HostFixture, ConnectLinesGiveRateAndErrorCorrection) {
  struct Case {
    const char* line;
    const char* words;  // after EXEBBS.SH
  };
  // The first number is the rate, except that the TX/RX form gives the RX rate and a line with no
  // number gives 0; /ARQ/V42BIS and 14400 MNP go on as the error correction word, and N/A fills
  // the caller id place.
  const Case cases[] = {
      {"CONNECT 2400/ARQ/V42BIS", " 2400 COM2 1440 /ARQ/V42BIS N/A"},
      {"CONNECT 1200/75", " 1200 COM2 1440 N/A"},
      {"CONNECT 75TX/1200RX", " 1200 COM2 1440 N/A"},
      {"CONNECT 14400 MNP", " 14400 COM2 1440 14400 MNP N/A"},
      {"CONNECT FAST", " 0 COM2 1440 N/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    // A minimum speed of 0 lets every line through, even the one with no rate.
    TheRun().config.MinCallerSpeed = 0;
    Connected(c.line);
    EXPECT_EQ(EndCode([] { DataCaller(); }), 2);
    EXPECT_EQ(BoardScript(), Exebbs() + c.words + "\n");
    TearDown();
  }
}

TEST_F(HostFixture, FaxResponsesGoToTheFaxReception) {
  // Each of these replies after the ring marks the call as a fax, and +FHNG:0 then ends the
  // reception.
  for (const char* response : {"+FCON", "FAX", "CONNECT", "33", "1"}) {
    SCOPED_TRACE(response);
    SetUp();
    // The modem answers by itself: the call counter goes up at the ring and
    // back down when the call proves to be a fax.
    TheRun().config.SilentAnswer = true;
    line_->Feed(std::string("\r\nRING\r\n\r\n") + response + "\r\n\r\n+FHNG:0\r\n");
    // The exit code is not checked; only the log, the bytes sent and the call counter are.
    EndCode([] { AnswerCall(); });
    std::string log = LogText();
    EXPECT_NE(log.find("  fax inbound\n"), std::string::npos);
    EXPECT_EQ(log.find("data inbound"), std::string::npos);
    EXPECT_EQ(line_->sent.find("AT+FAA=1;A"), std::string::npos);  // never answered by TARNO
    EXPECT_EQ(TheHost().record.calls, 0);
    TearDown();
  }
}

TEST_F(HostFixture, BareConnectIsAFaxCallUnlessTreatedAs300) {
  line_->Feed("\r\nRING\r\n");
  // Treat300 makes a bare CONNECT a 300 data call, which the minimum speed SetUp leaves then
  // refuses with code 1.
  TheRun().config.Treat300 = true;
  Answer({"\r\nCONNECT\r\n"});
  EXPECT_EQ(EndCode([] { AnswerCall(); }), 1);
  EXPECT_NE(LogText().find("  data inbound [CONNECT 300]\n"), std::string::npos);
  EXPECT_NE(LogText().find("  caller dce too slow\n"), std::string::npos);
}

TEST_F(HostFixture, SlowCallerHearsTheTextThreeTimesAndIsHungUp) {
  // 1200 is below the minimum speed SetUp leaves, so the caller is refused.
  Connected("CONNECT 1200");
  double start = Seconds();
  EXPECT_EQ(EndCode([] { DataCaller(); }), 1);
  // The refusal text goes out three times over at least six seconds, and the line is dropped
  // without a board script.
  EXPECT_GE(Seconds() - start, 6.0);
  EXPECT_EQ(Count(line_->sent, "Please buy a faster modem.  Click.\r\n"), 3u);
  EXPECT_TRUE(OnScreen("Disconnecting."));
  EXPECT_FALSE(FileExists(TheRun().config.HomeDir + "/DOBBS.SH"));
}

TEST_F(HostFixture, LowDteRateFollowsTheCaller) {
  struct Case {
    const char* line;
    int32_t dteRate;
    uint32_t portRate;
  };
  // A configured DTE rate below the connect rate is raised to it; 19200 is already above 9600 and
  // stays; a line with no rate leaves the port at 19200 rather than the configured 2400.
  const Case cases[] = {
      {"CONNECT 9600", 2400, 9600},
      {"CONNECT 9600", 19200, 19200},
      {"CONNECT FAST", 2400, 19200},  // no rate to follow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.dteRate));
    SetUp();
    TheRun().config.DteRate = c.dteRate;
    TheRun().config.MinCallerSpeed = 0;
    Connected(c.line);
    EXPECT_EQ(EndCode([] { DataCaller(); }), 2);
    EXPECT_EQ(line_->rate, c.portRate);
    // The notice appears only when the port was switched to 9600.
    EXPECT_EQ(OnScreen("Link speed changed to 9600 for data DCE-DTE lock."), c.portRate == 9600);
    TearDown();
  }
}

TEST_F(HostFixture, EscapeTestFailures) {
  struct Case {
    const char* name;
    bool carrier;
    const char* log;
  };
  const Case cases[] = {
      {"no Esc within ten seconds", true, "  human did not escape\n"},
      {"carrier lost", false, "  carrier loss\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Config& config = TheRun().config;
    config.DataBanner = "Press Esc twice";
    config.MustEscape = true;
    // With carrier up but no Esc the wait times out, with carrier down it ends as a carrier loss;
    // both fail with code 1.
    line_->carrier = c.carrier;
    Connected("CONNECT 2400");
    EXPECT_EQ(EndCode([] { DataCaller(); }), 1);
    EXPECT_NE(LogText().find(c.log), std::string::npos);
    TearDown();
  }
}

TEST_F(HostFixture, EscWithinTheTestLetsTheCallerOn) {
  TheRun().config.DataBanner = "Press Esc twice";
  TheRun().config.MustEscape = true;
  line_->carrier = true;
  // The Esc is fed after two other bytes, which do not keep it from passing the test.
  line_->Feed("ab\x1b");
  Connected("CONNECT 2400");
  double start = Seconds();
  EXPECT_EQ(EndCode([] { DataCaller(); }), 2);
  EXPECT_LT(Seconds() - start, 5.0);  // the Esc ended the wait
  EXPECT_NE(line_->sent.find("Press Esc twice\r\n"), std::string::npos);
}

TEST_F(HostFixture, BannerFilesAreSentLineByLineAndAMissingOneIsReported) {
  std::string name = TheRun().config.HomeDir + "/WELCOME.TXT";
  WriteFile(name, "Welcome\r\nto the board\n");
  SessionPanel();
  TheRun().call.fax.BitRate = 2400;
  SendBanner(name);
  // A bare LF goes out as CR LF, and an existing CR LF is not doubled.
  EXPECT_EQ(line_->TakeSent(), "Welcome\r\nto the board\r\n");
  SendBanner(name + ".GONE");
  // A missing file sends the caller a bell and a notice, then shows and logs error 2.
  EXPECT_EQ(line_->TakeSent(), "\aBanner not found, please report to sysop!\r\n");
  EXPECT_TRUE(OnScreen("Error [2]"));
  EXPECT_NE(LogText().find("  banner [" + name + ".GONE] error [2]\n"), std::string::npos);
}

}  // namespace
