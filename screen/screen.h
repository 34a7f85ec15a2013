// The text screen: an 80-column cell buffer of code page 437 characters and
// PC attributes, drawn on the terminal by difference, with the console
// window for scrolling text and the keyboard. Tests run it headless and read
// the cells back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int ScreenColumns = 80;
constexpr int MaxScreenRows = 50;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

enum class ScreenOutput {
  Terminal,    // full-screen drawing on an ANSI terminal
  PlainLines,  // standard output is not a terminal: console text as plain lines, nothing drawn
  Headless,    // tests: nothing written anywhere, the buffer is read back
};

struct ScreenState {
  uint8_t QuietLevel = 0;  // 1 or 2: direct screen operations do nothing
  uint8_t ScreenRows = 25;
  bool DesqviewPresent = false;  // never on this platform
  uint16_t DesqviewVersion = 0;
  bool Monochrome = false;  // terminal without colours
  ScreenOutput output = ScreenOutput::Headless;
  std::vector<Cell> cells;  // MaxScreenRows x ScreenColumns, row-major
  bool cursorVisible = true;
  int cursorColumn = 1, cursorRow = 1;  // absolute, 1-based
  int windowLeft = 1, windowTop = 1, windowRight = 80, windowBottom = 25;
  uint8_t TextAttr = 7;  // attribute of console text
  int updateDepth = 0;
  int terminalRows = 25;  // rows the terminal offers (Headless: settable by tests)
};

ScreenState& Screen();

// Chooses Terminal when standard output is a terminal, otherwise PlainLines.
void ScreenInit();
void ScreenInit(ScreenOutput output, int terminalRows = 25, bool monochrome = false);
// Restores the terminal (cursor, colours, modes); safe to call more than once.
void ScreenShutdown();

void CursorOn();
void CursorOff();
void FillScreen(uint8_t attribute, uint8_t character);
void WriteAt(int column, int row, uint8_t attribute, std::string_view text);
void DrawBox(int column, int row, int width, int height, uint8_t attribute, int style);
void BeginScreenUpdate();
void EndScreenUpdate();
bool SetFiftyLines(bool on);

// Reading the buffer back.
Cell CellAt(int column, int row);
std::string RowText(int row);  // the 80 characters of a row

// Console window.
void SetWindow(int left, int top, int right, int bottom);
void ClearWindow();
void MoveCursor(int column, int row);  // window-relative, 1-based
int CursorRow();                       // window-relative
int CursorColumn();                    // window-relative
void SetTextAttr(uint8_t attribute);
// Console text at the cursor: CR, LF, backspace, bell; wraps and scrolls.
// In PlainLines mode the text goes to standard output as it is.
void ConsoleWrite(std::string_view text);

// Keyboard: PC key codes; extended keys give 0 and then the scan code.
bool KeyWaiting();
int ReadKeyCode();
// Tests type keys here, in the terminal's own byte sequences.
void InjectKeyBytes(std::string_view bytes);

// The Unicode form of a code page 437 character.
const char* Cp437ToUtf8(uint8_t ch);
