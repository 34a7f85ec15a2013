// Log lines and their stamps, driven in-process with a clock the test holds.
#include <gtest/gtest.h>

#include "clock.h"
#include "console.h"
#include "exits.h"
#include "run.h"
#include "run_program.h"
#include "screen.h"

namespace {

// Each test gets a new home, a clock showing 23:59:50 on 17 March 1995, and a month-first date
// stamp taken once before the logs open.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenInit(ScreenOutput::Headless);
    ResetRun();
    clock_.Set({1995, 3, 17, 5, 23, 59, 50, 0});
    SetClock(&clock_);
    TheRun().config.HomeDir = home_;
    TheRun().logs.DateStamp = MakeDateStamp(false);
    OpenLogs();
  }
  void TearDown() override {
    CloseLogs();
    SetClock(nullptr);
  }
  // Flushing first makes lines still buffered in the stream visible in the file.
  std::string Log() {
    std::fflush(TheRun().logs.activity);
    return ReadFile(home_ + "/TARNO.LOG");
  }
  ManualClock clock_;
  std::string home_ = MakeTempDir("log");
};

// 15000 ms later the clock reads 00:00:05, but lines keep the stamp made at the start; only a new
// day-first stamp shows the 18th.
TEST_F(LogTest, LinesCarryTheStartDateAcrossMidnight) {
  LogEvent("rear-ended /FAX");
  clock_.Advance(15000);
  LogEvent("after midnight");
  EXPECT_EQ(Log(), "03-17-95 23:59:50  rear-ended /FAX\n03-17-95 00:00:05  after midnight\n");
  EXPECT_EQ(MakeDateStamp(true), "18-03-95");
}

// The 19-character stamp plus 250 x characters comes to 269, which is cut to 255. CR, LF and 0x1A
// each become '?'.
TEST_F(LogTest, LongTextIsCutAndRemoteControlCharactersCannotBreakTheLine) {
  LogEvent(std::string(250, 'x'));
  LogEvent("id [AB\r\nC\x1A]");
  auto lines = SplitLines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 255u);
  EXPECT_EQ(lines[1], "03-17-95 23:59:50  id [AB??C?]");
}

// Reopening keeps the earlier line, so both runs' lines are in the file.
TEST_F(LogTest, AnExistingLogIsAppendedTo) {
  LogEvent("first run");
  CloseLogs();
  OpenLogs();
  LogEvent("second run");
  EXPECT_EQ(SplitLines(Log()).size(), 2u);
}

}  // namespace
