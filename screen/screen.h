// The text screen: an 80-column cell buffer of code page 437 characters and
// PC attributes, drawn on the terminal by difference, with the console
// window for scrolling text and the keyboard. Tests run it headless and read
// the cells back.
#pragma once
#include <cstdint>
#include <deque>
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

// A lone Esc is told from the start of a key sequence by this much silence.
constexpr int EscTimeoutMs = 50;

// Turns the bytes a terminal sends into PC key codes: the ASCII code, or 0
// followed by the scan code for an extended key. Pure: no input, no clock.
class KeyDecoder {
 public:
  void Feed(std::string_view bytes);
  // No more bytes are coming soon: an unfinished sequence (a lone Esc) is
  // taken for the keys it can stand for.
  void Flush();
  bool Unfinished() const { return !pending_.empty(); }
  bool Ready() const { return !codes_.empty(); }
  int Next();  // the oldest code (Ready() must be true)
  void Clear();

 private:
  void Decode(bool final);
  // Decodes one key at the front of pending_; the bytes used, or 0 when
  // the sequence is not complete yet.
  std::size_t DecodeEscape(std::size_t at, bool final, bool alt);
  void Push(int code) { codes_.push_back(code); }
  void PushExtended(int scan) {
    codes_.push_back(0);
    codes_.push_back(scan);
  }

  std::string pending_;
  std::deque<int> codes_;
  bool afterReturn_ = false;  // the LF of a CR LF pair is one Enter
};

// Feed and Flush in one: the PC codes the bytes stand for.
std::vector<int> DecodeKeys(std::string_view bytes);

// What the terminal shows, so that only changes are drawn.
struct TerminalView {
  std::vector<Cell> shown;
  bool active = false;     // the terminal is ours (alternate screen, full-screen drawing)
  bool redrawAll = true;   // the terminal's contents are unknown
  int attr = -1;           // attribute of the colours last sent; -1 = unknown
  int row = 0, column = 0; // terminal cursor (1-based); 0 = unknown
  int cursorShown = -1;    // 1 shown, 0 hidden, -1 unknown
  bool windowWritten = false;  // console text written since taking the terminal
  // A terminal smaller than the screen is told so once, on its last row,
  // until that row's own contents change.
  bool sizeNoticeGiven = false;
  int noticeRow = 0;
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
  int terminalColumns = 80;
  int outputFd = 1;  // where the terminal drawing or the plain lines go
  int inputFd = 0;   // where keys come from (not read when Headless)
  TerminalView view;
  // Keyboard.
  KeyDecoder keys;
  bool readInput = false;   // keys are read from inputFd
  bool inputIsTerminal = false;
  bool inputEnded = false;  // inputFd met its end: a key wait returns at once
  double lastKeyByteAt = 0;  // ClockSeconds() of the last byte of keys
};

ScreenState& Screen();

// Chooses Terminal when standard output is a terminal that can be drawn on,
// otherwise PlainLines. Keys are read from standard input unless Headless;
// a terminal there is put in raw mode and restored on every way out.
void ScreenInit();
// terminalRows and monochrome count for Headless and PlainLines; Terminal
// asks the terminal itself.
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
// Console text at the cursor in TextAttr: CR to the window's left column, LF
// one row down (the column stays, so lines end in CR LF), backspace one
// column left, bell only rings; wraps at the right edge and scrolls the
// window up past its bottom row. In PlainLines mode the text also goes to
// standard output as plain lines (CR and backspace dropped).
void WindowWrite(std::string_view text);

// Keyboard: PC key codes; extended keys give 0 and then the scan code.
bool KeyWaiting();
// An escape sequence has begun and waits for its end or its timeout.
bool KeySequenceUnfinished();
int ReadKeyCode();
// Tests type keys here, in the terminal's own byte sequences.
void InjectKeyBytes(std::string_view bytes);

// The Unicode form of a code page 437 character.
const char* Cp437ToUtf8(uint8_t ch);
// The code page 437 character of a Unicode code point; -1 when it has none.
int Cp437FromUnicode(uint32_t codePoint);

// The bytes that bring the terminal from what it shows to the buffer, and
// the view updated as if they had been written (Terminal mode writes them).
std::string RenderChanges();
