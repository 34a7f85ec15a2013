/*
 * Tests the text-mode screen module in headless mode. SetUp resets it with ScreenInit before each
 * test. The tests then write into its cell buffer with FillScreen, WriteAt, DrawBox and the window
 * console calls, and read it back through RowText and CellAt, which take 1-based columns and rows.
 * RenderChanges is checked as the string a terminal would receive, holding only cells changed
 * since the previous call. Screen() exposes the shared state (ScreenRows, QuietLevel, cursor,
 * output descriptor) that tests set or inspect directly.
 */
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "screen.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenInit(ScreenOutput::Headless); }
  // Converts the 1-based column to substr's 0-based offset: Text(5, 3, 5) returns characters 4
  // through 8 of row 3.
  static std::string Text(int column, int row, int length) { return RowText(row).substr(column - 1, length); }
};

TEST_F(ScreenTest, FillScreenWithFFhRecoloursAndKeepsCharacters) {
  FillScreen(25, 0xB1);
  WriteAt(5, 3, 112, "TARNO");
  // Filling with 0xFF changes attributes only, so row 3 keeps the first fill's characters and the
  // written word while every checked cell takes attribute 7.
  FillScreen(7, 0xFF);
  EXPECT_EQ(Text(1, 3, 9), "\xB1\xB1\xB1\xB1TARNO");
  for (int row : {1, 3, 25})
    for (int col : {1, 5, 80}) EXPECT_EQ(CellAt(col, row).attr, 7);
  EXPECT_EQ(CellAt(1, 26), Cell{});  // rows past ScreenRows are not part of the screen
}

TEST_F(ScreenTest, WriteAtRunsIntoTheNextRowButNeverPastTheScreen) {
  // On an 80-column row, "abc" fills columns 78 to 80 and "de" carries on at column 1 of row 2
  // with the same attribute.
  WriteAt(78, 1, 31, "abcde");
  EXPECT_EQ(Text(78, 1, 3), "abc");
  EXPECT_EQ(Text(1, 2, 3), "de ");
  EXPECT_EQ(CellAt(2, 2).attr, 31);

  WriteAt(79, 25, 31, "xyz");  // a caller's mistake: the last cell is the end
  EXPECT_EQ(Text(79, 25, 2), "xy");
  EXPECT_EQ(RowText(26), std::string(80, ' '));
  // Column 80 of row 0 is off the screen, so "p" is dropped and "q" wraps onto column 1 of row 1.
  WriteAt(80, 0, 31, "pq");  // starts above the screen: only what lands on it
  EXPECT_EQ(Text(1, 1, 1), "q");

  Cell before = CellAt(10, 10);
  WriteAt(10, 10, 79, "");
  EXPECT_EQ(CellAt(10, 10), before);
}

TEST_F(ScreenTest, DrawBoxShapes) {
  struct Case {
    int width, height, style;
    std::vector<std::string> rows;
  };
  // A box takes width+2 columns and height+2 rows, so a height of 0 leaves just the top and bottom
  // edges.
  const Case cases[] = {
      {3, 1, 2, {"\xC9\xCD\xCD\xCD\xBB", "\xBA   \xBA", "\xC8\xCD\xCD\xCD\xBC"}},
      {2, 0, 1, {"\xDA\xC4\xC4\xBF", "\xC0\xC4\xC4\xD9"}},
      {0, 1, 3, {"\xD5\xB8", "\xB3\xB3", "\xD4\xBE"}},
      {1, 1, 6, {"\xB0\xB0\xB0", "\xB0\xB0\xB0", "\xB0\xB0\xB0"}},
      {1, 1, 5, {"\xDB\xDB\xDB", "\xDB \xDB", "\xDB\xDB\xDB"}},
  };
  for (const Case& c : cases) {
    FillScreen(7, '.');
    DrawBox(10, 5, c.width, c.height, 79, c.style);
    SCOPED_TRACE("style " + std::to_string(c.style));
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(Text(9, 5 + static_cast<int>(i), c.width + 4), "." + c.rows[i] + ".");
    EXPECT_EQ(Text(9, 5 + static_cast<int>(c.rows.size()), 3), "...");
    EXPECT_EQ(CellAt(10, 5).attr, 79);
  }
}

TEST_F(ScreenTest, FiftyLinesOnlyOnATallColourTerminal) {
  struct Case {
    int terminalRows;
    bool monochrome, on, answer;
    int rows;
  };
  // Fifty lines are granted only when the terminal has at least 50 rows and is not monochrome;
  // asking for them off answers true and keeps 25 rows.
  const Case cases[] = {
      {50, false, true, true, 50}, {60, false, true, true, 50}, {49, false, true, false, 25},
      {50, true, true, false, 25}, {50, false, false, true, 25},
  };
  for (const Case& c : cases) {
    ScreenInit(ScreenOutput::Headless, c.terminalRows, c.monochrome);
    EXPECT_EQ(SetFiftyLines(c.on), c.answer) << c.terminalRows << " " << c.monochrome;
    EXPECT_EQ(Screen().ScreenRows, c.rows);
  }
  ScreenInit(ScreenOutput::Headless, 50);
  ASSERT_TRUE(SetFiftyLines(true));
  FillScreen(30, 'x');
  WriteAt(80, 50, 30, "!");
  EXPECT_EQ(CellAt(80, 50).ch, '!');
  // Console text uses the whole 50-row screen until a window is set.
  for (int i = 0; i < 60; ++i) WindowWrite("line\r\n");
  EXPECT_EQ(CursorRow(), 50);
}

TEST_F(ScreenTest, QuietLevelMakesDirectOperationsDoNothing) {
  ScreenInit(ScreenOutput::Headless, 50);
  // While QuietLevel is nonzero, every direct call below does nothing: the screen stays blank with
  // attribute 7 at 25 rows, and the cursor stays visible.
  Screen().QuietLevel = 1;
  FillScreen(25, 0xB1);
  WriteAt(1, 1, 79, "x");
  DrawBox(1, 1, 5, 5, 79, 2);
  CursorOff();
  EXPECT_FALSE(SetFiftyLines(true));
  EXPECT_EQ(Screen().ScreenRows, 25);
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  EXPECT_EQ(CellAt(1, 1).attr, 7);
  EXPECT_TRUE(Screen().cursorVisible);
}

TEST_F(ScreenTest, ConsoleTextWrapsAndScrollsInsideTheWindow) {
  FillScreen(25, 0xB1);
  // CursorRow and CursorColumn count from the window's corner, while Screen().cursorRow and
  // cursorColumn are absolute screen positions.
  SetWindow(3, 13, 12, 15);  // 10 columns, 3 rows
  SetTextAttr(27);
  ClearWindow();
  EXPECT_EQ(Text(2, 13, 12), "\xB1          \xB1");
  EXPECT_EQ(CellAt(3, 13).attr, 27);

  // Five rows of output in a three-row window scroll the first two away, and the cursor ends after
  // "end" at window column 4, row 3.
  WindowWrite("one\r\ntwo\r\n0123456789AB\r\nend");
  // "one" and "two" scrolled away; the long line wrapped at the right edge.
  EXPECT_EQ(Text(2, 13, 12), "\xB1" "0123456789\xB1");
  EXPECT_EQ(Text(2, 14, 12), "\xB1" "AB        \xB1");
  EXPECT_EQ(Text(2, 15, 12), "\xB1" "end       \xB1");
  EXPECT_EQ(Text(2, 16, 12), std::string(12, '\xB1'));
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 4);

  // Carriage return, backspace (never past the left edge) and bell.
  SetTextAttr(79);
  // Trace: "ab" overwrites window columns 4 and 5. "\r" returns to column 1, and "X" goes there.
  // The first "\b" moves back to 1 and the second stops at the edge. "Y" replaces "X", leaving the
  // cursor at column 2, and the bell writes nothing.
  WindowWrite("ab\rX\b\bY\a");
  EXPECT_EQ(Text(3, 15, 6), "Yndab ");
  EXPECT_EQ(CursorColumn(), 2);
  EXPECT_EQ(CellAt(3, 15).attr, 79);
  EXPECT_EQ(CellAt(4, 15).attr, 27);

  // Window coordinates (4, 2) map to screen column 3+3 = 6 and row 13+1 = 14.
  MoveCursor(4, 2);
  EXPECT_EQ(Screen().cursorColumn, 6);
  EXPECT_EQ(Screen().cursorRow, 14);
  // Column 11 exceeds the window's 10 columns, so the cursor stays at column 4, row 2.
  MoveCursor(11, 1);  // outside the window: ignored
  EXPECT_EQ(CursorColumn(), 4);
  WindowWrite("\n");  // line feed keeps the column
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ScreenTest, RendererDrawsOnlyWhatChanged) {
  CursorOff();
  // The first render after init clears the whole screen; rendering again with no changes yields an
  // empty string.
  std::string first = RenderChanges();
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(RenderChanges(), "");

  WriteAt(10, 5, 0x1F, "X");
  // A changed cell costs a move (row then column), its attribute and its character; rewriting the
  // same content sends nothing.
  EXPECT_EQ(RenderChanges(), "\x1b[5;10H\x1b[0;97;44mX");
  WriteAt(10, 5, 0x1F, "X");
  EXPECT_EQ(RenderChanges(), "");

  // Code page 437 goes out as Unicode; a neighbour needs no cursor move.
  WriteAt(11, 5, 0x1F, "\xC9\x03");
  // A cell right after the last one drawn, with the same attribute, needs neither a move nor an
  // attribute.
  EXPECT_EQ(RenderChanges(), "╔♥");
  WriteAt(1, 1, 0x4E, "\x7F");
  EXPECT_EQ(RenderChanges(), "\x1b[1;1H\x1b[0;93;41m⌂");

  CursorOn();
  EXPECT_EQ(RenderChanges(), "\x1b[1;1H\x1b[?25h");
}

TEST_F(ScreenTest, MonochromeTerminalGetsPlainAttributes) {
  ScreenInit(ScreenOutput::Headless, 25, true);
  CursorOff();
  RenderChanges();
  WriteAt(1, 2, 0x70, "a");
  WriteAt(3, 2, 0x0F, "b");
  EXPECT_EQ(RenderChanges(), "\x1b[2;1H\x1b[0;7ma\x1b[2;3H\x1b[0;1mb");
}

TEST_F(ScreenTest, PlainLinesCarryConsoleTextAndNothingElse) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScreenInit(ScreenOutput::PlainLines);
  // PlainLines mode writes to outputFd; pointing it at a pipe lets the test read back exactly what
  // was emitted.
  Screen().outputFd = fds[1];
  FillScreen(25, 0xB1);
  WriteAt(1, 20, 31, "status");
  WindowWrite("\aSending\r\n\xDA\xC4\xBF x\by\r\n");
  // Closing the write end first means the single read below returns all the output and cannot
  // block.
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  // Only window text reaches the pipe: the fill and WriteAt send nothing, the bell and backspace
  // are dropped, and "\r\n" becomes "\n".
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "Sending\n┌─┐ xy\n");
  EXPECT_EQ(RowText(20).substr(0, 6), "status");  // the buffer is kept all the same
  ScreenInit(ScreenOutput::Headless);
}

}  // namespace

TEST_F(ScreenTest, SmallerTerminalIsToldOnceAndTheScreenGoesOn) {
  const std::string notice = "This terminal is 80 x 24, smaller than TARNO's 80 x 25 screen";
  ScreenInit(ScreenOutput::Headless, 25);
  EXPECT_EQ(RenderChanges().find("smaller than TARNO's"), std::string::npos);

  ScreenInit(ScreenOutput::Headless, 24);
  CursorOff();
  std::string first = RenderChanges();
  std::size_t at = first.find(notice);
  ASSERT_NE(at, std::string::npos) << first;
  // The notice is drawn on row 24, the last row this terminal has.
  EXPECT_EQ(first.rfind("\x1b[24;1H\x1b[0;7m", at), at - 14);  // on the last row the terminal has
  EXPECT_EQ(RenderChanges(), "");
  // Another row's change leaves the notice; a change on its row draws the row whole.
  WriteAt(1, 3, 0x07, "x");
  EXPECT_EQ(RenderChanges(), "\x1b[3;1H\x1b[0;37;40mx");
  WriteAt(5, 24, 0x07, "y");
  std::string redraw = RenderChanges();
  EXPECT_NE(redraw.find("\x1b[24;1H"), std::string::npos) << redraw;
  EXPECT_NE(redraw.find("y"), std::string::npos);
  EXPECT_EQ(redraw.find("smaller"), std::string::npos);
  WriteAt(5, 24, 0x07, "z");
  // The row was redrawn whole once, which removed the notice, so a further change there is a plain
  // single-cell update.
  EXPECT_EQ(RenderChanges(), "\x1b[24;5Hz");
}
