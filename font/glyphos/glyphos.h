// GLYPHOS: the full-screen editor for TARNO.FNT. It shows the current
// character from both glyph sets and from the 8 x 16 reference font, edits
// one set at a time pixel by pixel, and on Esc keeps the old file as
// TARNO.BAF and writes the new one.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Exit codes of a run that met a file error it cannot go on from (the
// refusals at start-up end with 0, as the program always has).
constexpr int GlyphosReadErrorlevel = 100;
constexpr int GlyphosWriteErrorlevel = 101;

constexpr std::size_t RomFontSize = 4096;  // 256 glyphs of 16 rows, one byte a row
constexpr std::size_t GlyphosMemoryNeeded = 28677;

constexpr uint8_t PaperCell = 0xF9;   // small dot
constexpr uint8_t InkCell = 0xDB;     // full block
constexpr uint8_t CursorInk = 0xFE;   // the cursor over an ink cell
constexpr uint8_t GlyphAttr = 31;
constexpr uint8_t CursorAttr = 79;
constexpr uint8_t FrameAttr = 23;
constexpr uint8_t TitleAttr = 116;
constexpr uint8_t NumberAttr = 113;

struct GlyphPanel {
  const char* title;
  int x, y;            // top-left corner of the frame
  int width, height;   // inside
};
// 0: set 0, 1: set 1, 2: the 24 x 32 set (never shown), 3: the reference
// font, 4: the character set, 5: the key help.
constexpr std::array<GlyphPanel, 6> GlyphPanels = {{
    {"F0 16x16", 50, 3, 16, 16},
    {"F1 16x32", 30, 3, 16, 32},
    {"xxxxxxxx", 2, 3, 24, 32},
    {"VGA 8x16", 70, 3, 8, 16},
    {"Character Set", 2, 39, 32, 8},
    {"Instructions", 50, 23, 28, 24},
}};
constexpr int RomPanel = 3;

// The 8 x 16 reference font in the layout of the PC's character ROM (a set
// bit is ink), built into the program.
extern const std::array<uint8_t, RomFontSize> RomFont;

class GlyphEditor {
 public:
  // Start-up after ScreenInit: memory, font file, 50-line mode, the screen.
  // false when the run must end (the reason is on the console; exitCode
  // says how).
  bool Start();
  // One key code (extended keys as 0 then the scan code, as ReadKeyCode
  // gives them); false once Esc asks to leave.
  bool HandleKey(int code);
  // Pending changes into the buffer, back to 25 lines, backup, new file.
  void Save();
  // Back to 25 lines without writing anything.
  void LeaveUnsaved(const std::string& reason);

  int exitCode = 0;

  // State, readable by tests.
  std::vector<uint8_t> buffer;  // the file, then the reference font
  std::array<std::array<std::size_t, 256>, 4> offsets{};
  int activePanel = 1;
  uint8_t code = 1;
  uint8_t highlighted = 1;
  struct Cursor {
    int column = 1, row = 1;
  };
  std::array<Cursor, 2> cursor{};
  std::vector<std::string> grid;  // GlyphGrid: one string per pixel row
  bool changed = false;

  void ShowGlyph(int panel);
  void StoreGlyph();
  void ShowCharacter();
  void EraseCursor();
  void DrawCursor();

 private:
  void DrawScreen();
  void Redraw();
  void Say(const std::string& line);
  // A file error the editor cannot go on from: the message names the file
  // and the system's reason, and the run ends with the matching code.
  void FileFailure(const std::string& name, int error, bool writing);
  bool extended_ = false;  // the last code was 0: a scan code follows
};

// The whole program after ScreenInit; the exit code of the run. Keys come
// from the screen library; when its input ends before Esc nothing is saved.
int RunGlyphos();
