// The call screen read back from the cell buffer.
#include <gtest/gtest.h>

#include "clock.h"
#include "panel.h"
#include "run.h"
#include "screen.h"

namespace {

// The clock is fixed and elapsed time is zeroed, so the elapsed counter measures only the advances
// each test makes.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenInit(ScreenOutput::Headless, 50);
    ResetRun();
    clock_.Set({1995, 3, 17, 5, 23, 59, 50, 0});
    SetClock(&clock_);
    ResetElapsed();
  }
  void TearDown() override { SetClock(nullptr); }
  ManualClock clock_;
};

// With FaxMusic off the music badge reads NO, and DebugLog adds DBUG. The status line's first cell
// has attribute 112, and the remote ID reads Unknown until a call supplies one.
TEST_F(PanelTest, StatusLineBoxesAndBadges) {
  TheRun().config.FaxMusic = false;
  TheRun().config.DebugLog = true;
  SessionPanel();
  EXPECT_EQ(RowText(25),
            " TARNO 1.40 \xB3 Front End \xB3 ZFAX \xB3 03F8x04 \xB3 DTE 00000 \xB3 Class ? \xB3  \xB3 <Esc> Exit  ");
  EXPECT_EQ(CellAt(1, 25).attr, 112);
  EXPECT_EQ(RowText(2).substr(0, 27), "\xBA  Modem Ringing          \xBA");
  EXPECT_EQ(RowText(4).substr(30, 6), " NO \x0E ");
  EXPECT_EQ(RowText(5).substr(30, 6), " DBUG ");
  EXPECT_EQ(RowText(2).substr(41, 20), "RemoteFaxID: Unknown");
  EXPECT_EQ(CellAt(55, 2).attr, 28);
  EXPECT_EQ(RowText(6).substr(39, 41), "\xCC" + std::string(39, '\xCD') + "\xB9");
  EXPECT_EQ(RowText(12).substr(56, 22), "[ Elapsed time 00:00 ]");
  EXPECT_EQ(RowText(23), "\xC8" + std::string(78, '\xCD') + "\xBC");  // console frame ends at R - 2
}

TEST_F(PanelTest, FiftyRowsMoveTheFrameAndTheStatusLine) {
  ASSERT_TRUE(SetFiftyLines(true));
  SessionPanel();
  EXPECT_EQ(RowText(48).substr(0, 1), "\xC8");
  EXPECT_EQ(RowText(50).substr(0, 11), " TARNO 1.40");
}

// Phase 3 of the send texts marks the row 4 entry between 0x10 and 0x11 in attribute 79, while row
// 2 keeps attribute 30. Showing the same phase again must not turn the highlight off.
TEST_F(PanelTest, PhaseHighlightMoves) {
  UseSendPhaseTexts();
  SessionPanel();
  ShowPhase(3);
  EXPECT_EQ(RowText(2).substr(1, 25), "  Analyzing Pages        ");
  EXPECT_EQ(CellAt(2, 2).attr, 30);
  EXPECT_EQ(RowText(4).substr(1, 25), "\x10 Awaiting Connection   \x11");
  EXPECT_EQ(CellAt(2, 4).attr, 79);
  ShowPhase(3);  // again: stays highlighted
  EXPECT_EQ(CellAt(2, 4).attr, 79);
  EXPECT_EQ(RowText(7).substr(3, 21), "Sending Page Data    ");
}

// After 15000 ms the field shows 00:15. The second advance brings the total to 100 * 60 + 5 = 6005
// seconds, and the five-character field shows "100:0": the minutes widen to three digits and the
// seconds are cut.
TEST_F(PanelTest, ElapsedTimeRunsAcrossMidnightAndPastHundredMinutes) {
  SessionPanel();
  clock_.Advance(15000);
  UpdateElapsed();
  EXPECT_EQ(TheRun().panel.ElapsedSeconds, 15);
  EXPECT_EQ(RowText(12).substr(71, 5), "00:15");
  clock_.Advance((100 * 60 + 5 - 15) * 1000);
  UpdateElapsed();
  EXPECT_EQ(TheRun().panel.ElapsedText, "100:0");
  EXPECT_EQ(RowText(12).substr(71, 5), "100:0");
}

}  // namespace
