/*
 * Keeps a model of a PC text screen in one shared state: cells of character and attribute, a 25-
 * or 50-row count, a text window with its cursor, and a text attribute. The direct calls
 * (FillScreen, WriteAt, DrawBox, SetFiftyLines, CursorOn/Off) address absolute columns and rows,
 * do nothing while QuietLevel is nonzero, and then hand the state to the terminal layer.
 * WindowWrite instead moves through the window's cursor, wrapping and scrolling inside the window,
 * and then passes its text to the terminal's console output. ScreenInit resets everything, and it
 * must run before any drawing call, since it sizes the cells.
 */
#include "screen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "terminal.h"

namespace {

// Shared by every function here and exposed through Screen(); ScreenInit replaces it as a whole.
ScreenState state;

// Top-left, top-right, bottom-left, bottom-right, vertical, horizontal, fill.
constexpr uint8_t BoxChars[9][7] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4, 0x20},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD, 0x20}, {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD, 0x20},
    {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4, 0x20}, {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0x20},
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0}, {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1},
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2},
};

bool Quiet() { return state.QuietLevel != 0; }

int VisibleCells() { return state.ScreenRows * ScreenColumns; }

// Column and row are 1-based and stored row by row, so row 2 column 1 is index ScreenColumns.
// Nothing is bounds-checked, so callers must stay within ScreenColumns by MaxScreenRows.
Cell& At(int column, int row) {
  return state.cells[static_cast<std::size_t>((row - 1) * ScreenColumns + (column - 1))];
}

// A direct write: the terminal becomes ours, then shows the change.
void DirectWriteDone() {
  TerminalTakeOver(state);
  TerminalShow(state);
}

// Only the window's columns move. Cells beside the window stay put, and the freed bottom row gets
// spaces in TextAttr.
void ScrollWindowUp() {
  for (int row = state.windowTop; row < state.windowBottom; ++row)
    for (int col = state.windowLeft; col <= state.windowRight; ++col) At(col, row) = At(col, row + 1);
  for (int col = state.windowLeft; col <= state.windowRight; ++col)
    At(col, state.windowBottom) = Cell{' ', state.TextAttr};
}

// A line feed past the window's bottom keeps the cursor on the bottom row and scrolls the window.
void LineFeed() {
  if (++state.cursorRow > state.windowBottom) {
    state.cursorRow = state.windowBottom;
    ScrollWindowUp();
  }
}

// The window and cursor as a text mode change leaves them.
void ResetWindow() {
  state.windowLeft = 1;
  state.windowTop = 1;
  state.windowRight = ScreenColumns;
  state.windowBottom = state.ScreenRows;
  state.cursorColumn = 1;
  state.cursorRow = 1;
}

bool exitHandlerInstalled = false;

}  // namespace

ScreenState& Screen() { return state; }

void ScreenInit(ScreenOutput output, int terminalRows, bool monochrome) {
  // Closes the terminal and keyboard of any earlier init before the state they belong to is
  // overwritten.
  ScreenShutdown();
  state = ScreenState{};
  state.output = output;
  // Cells are always sized for MaxScreenRows, so a switch to 50 rows needs no new storage.
  // VisibleCells keeps drawing within the current ScreenRows.
  state.cells.assign(MaxScreenRows * ScreenColumns, Cell{});
  state.terminalRows = terminalRows;
  state.Monochrome = monochrome;
  if (output == ScreenOutput::Terminal) TerminalOpen(state);
  if (output != ScreenOutput::Headless) KeyboardOpen(state);
  // The exit handler is registered once, however many times the screen is initialised.
  if (!exitHandlerInstalled) {
    exitHandlerInstalled = true;
    std::atexit(ScreenShutdown);
  }
}

void ScreenInit() {
  const char* term = std::getenv("TERM");
  bool drawable = term && *term && std::string_view(term) != "dumb";
  // Output that is not a tty, or a TERM that is unset, empty or "dumb", gives plain lines of 25
  // rows. These are in colour only when stdout is still a tty.
  if (isatty(STDOUT_FILENO) && drawable)
    ScreenInit(ScreenOutput::Terminal);
  else
    ScreenInit(ScreenOutput::PlainLines, 25, isatty(STDOUT_FILENO) != 0);
}

void ScreenShutdown() {
  TerminalClose(state);
  KeyboardClose(state);
}

void CursorOn() {
  if (Quiet()) return;
  state.cursorVisible = true;
  TerminalShow(state);
}

void CursorOff() {
  if (Quiet()) return;
  state.cursorVisible = false;
  TerminalShow(state);
}

void FillScreen(uint8_t attribute, uint8_t character) {
  if (Quiet()) return;
  for (int i = 0; i < VisibleCells(); ++i) {
    Cell& c = state.cells[static_cast<std::size_t>(i)];
    c.attr = attribute;
    if (character != 0xFF) c.ch = character;  // FFh: recolour only
  }
  DirectWriteDone();
}

void WriteAt(int column, int row, uint8_t attribute, std::string_view text) {
  if (Quiet() || text.empty()) return;
  // Runs on into the next row like video memory, but never past the screen.
  long index = (static_cast<long>(row) - 1) * ScreenColumns + (column - 1);
  // A start before row 1 skips leading characters until the index reaches the screen. Characters
  // past the last visible cell are dropped.
  for (char ch : text) {
    if (index >= VisibleCells()) break;
    if (index >= 0) state.cells[static_cast<std::size_t>(index)] = Cell{static_cast<uint8_t>(ch), attribute};
    ++index;
  }
  DirectWriteDone();
}

void DrawBox(int column, int row, int width, int height, uint8_t attribute, int style) {
  // A style outside 0 to 8 draws nothing.
  if (Quiet() || style < 0 || style > 8) return;
  const uint8_t* b = BoxChars[style];
  // A negative size counts as zero. The box spans width+2 columns and height+2 rows, so width 3
  // and height 1 gives a 5 by 3 box.
  width = std::max(width, 0);
  height = std::max(height, 0);
  auto line = [&](uint8_t left, uint8_t middle, uint8_t right) {
    std::string s(static_cast<std::size_t>(width) + 2, static_cast<char>(middle));
    s.front() = static_cast<char>(left);
    s.back() = static_cast<char>(right);
    return s;
  };
  BeginScreenUpdate();
  WriteAt(column, row, attribute, line(b[0], b[5], b[1]));
  for (int i = 1; i <= height; ++i) WriteAt(column, row + i, attribute, line(b[4], b[6], b[4]));
  WriteAt(column, row + height + 1, attribute, line(b[2], b[5], b[3]));
  EndScreenUpdate();
}

void BeginScreenUpdate() { ++state.updateDepth; }

void EndScreenUpdate() {
  // Only the outermost End shows the screen. An End without a matching Begin leaves the depth at
  // zero.
  if (state.updateDepth > 0 && --state.updateDepth == 0) TerminalShow(state);
}

bool SetFiftyLines(bool on) {
  if (Quiet() || state.Monochrome) return false;
  // Reads the terminal's size again; 50 rows need a terminal at least 50 rows tall. Returning to
  // 25 rows is refused only when quiet or monochrome.
  TerminalSize(state);
  if (on && state.terminalRows < 50) return false;
  // A text mode change: new row count, cleared screen, whole-screen window.
  state.ScreenRows = on ? 50 : 25;
  std::fill(state.cells.begin(), state.cells.end(), Cell{});
  ResetWindow();
  state.view.redrawAll = true;
  TerminalShow(state);
  return true;
}

Cell CellAt(int column, int row) {
  // Rows are checked against MaxScreenRows, so rows beyond the current count can still be read.
  if (column < 1 || column > ScreenColumns || row < 1 || row > MaxScreenRows) return Cell{};
  return At(column, row);
}

std::string RowText(int row) {
  std::string text;
  if (row < 1 || row > MaxScreenRows) return text;
  for (int col = 1; col <= ScreenColumns; ++col) text += static_cast<char>(At(col, row).ch);
  return text;
}

void SetWindow(int left, int top, int right, int bottom) {
  // An accepted window also moves the cursor to its top-left corner.
  if (left < 1 || top < 1 || left > right || top > bottom || right > ScreenColumns ||
      bottom > state.ScreenRows)
    return;  // an impossible window is ignored
  state.windowLeft = left;
  state.windowTop = top;
  state.windowRight = right;
  state.windowBottom = bottom;
  state.cursorColumn = left;
  state.cursorRow = top;
  TerminalShow(state);
}

void ClearWindow() {
  for (int row = state.windowTop; row <= state.windowBottom; ++row)
    for (int col = state.windowLeft; col <= state.windowRight; ++col) At(col, row) = Cell{' ', state.TextAttr};
  state.cursorColumn = state.windowLeft;
  state.cursorRow = state.windowTop;
  TerminalShow(state);
}

void MoveCursor(int column, int row) {
  // Column and row are relative to the window. Either one below 1 or beyond the window leaves the
  // cursor where it is.
  int col = state.windowLeft + column - 1, r = state.windowTop + row - 1;
  if (column < 1 || row < 1 || col > state.windowRight || r > state.windowBottom) return;
  state.cursorColumn = col;
  state.cursorRow = r;
  TerminalShow(state);
}

// Both values are window-relative, the inverse of MoveCursor.
int CursorRow() { return state.cursorRow - state.windowTop + 1; }
int CursorColumn() { return state.cursorColumn - state.windowLeft + 1; }

void SetTextAttr(uint8_t attribute) { state.TextAttr = attribute; }

// Unlike the direct calls, this ignores QuietLevel, so cells change even when quiet.
void WindowWrite(std::string_view text) {
  if (text.empty()) return;
  for (char byte : text) {
    auto ch = static_cast<uint8_t>(byte);
    switch (ch) {
      case '\r':
        state.cursorColumn = state.windowLeft;
        break;
      case '\n':
        LineFeed();
        break;
      case '\b':
        if (state.cursorColumn > state.windowLeft) --state.cursorColumn;
        break;
      case '\a':
        break;  // rings on the terminal, leaves no mark
      default:
        At(state.cursorColumn, state.cursorRow) = Cell{ch, state.TextAttr};
        // Past the window's right edge the cursor wraps to the left edge and feeds a line,
        // scrolling at the bottom.
        if (++state.cursorColumn > state.windowRight) {
          state.cursorColumn = state.windowLeft;
          LineFeed();
        }
    }
  }
  // The whole text, control bytes included, goes to the terminal after the cells are updated.
  TerminalConsoleText(state, text);
}
