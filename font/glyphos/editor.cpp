/*
 * Runs the glyph editor. Start checks free memory, loads the font file into buffer, appends the
 * built-in reference font after it, works out each panel's glyph offsets and switches to 50 lines
 * before drawing. RunGlyphos then passes each key to HandleKey, which edits grid: the active glyph
 * as rows of ink and paper cells. StoreGlyph packs grid back into buffer only while changed is
 * set, so it must run before code or activePanel changes, or the edits are lost. On Esc, Save
 * keeps the old file under the backup name and writes the first FontFileSize bytes of buffer; if
 * input ends first, nothing is written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fontfile.h"
#include "free_memory.h"
#include "glyphos.h"
#include "screen.h"
#include "strings.h"

namespace {

// Key codes: ASCII, and the scan codes that follow a 0.
constexpr int KeyTab = 9, KeySpace = 32, KeyCtrlY = 25, KeyEsc = 27;
constexpr int ScanUp = 72, ScanDown = 80, ScanLeft = 75, ScanRight = 77;
constexpr int ScanPgUp = 73, ScanPgDn = 81, ScanCtrlPgUp = 132, ScanCtrlPgDn = 118;
constexpr int ScanF2 = 60, ScanAltY = 21, ScanAltF2 = 105;

std::string OneChar(uint8_t ch) { return std::string(1, static_cast<char>(ch)); }

// Everything from the last dot is replaced by ".BAF", and the suffix is appended when there is no
// dot: "A.FNT" gives "A.BAF" and "FONT" gives "FONT.BAF".
std::string BackupName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".BAF";
}

// The keyboard can send nothing more: a script's keys have run out.
bool KeyInputOver() {
  ScreenState& s = Screen();
  // True only when no queued script keys remain and either real input is not being read or that
  // input has ended.
  return !s.keys.Unfinished() && (!s.readInput || s.inputEnded);
}

}  // namespace

void GlyphEditor::Say(const std::string& line) { WindowWrite(line + "\r\n"); }

void GlyphEditor::FileFailure(const std::string& name, int error, bool writing) {
  Say(std::string(writing ? "Error writing file [" : "Error reading file [") + name + "]: " + std::strerror(error));
  exitCode = writing ? GlyphosWriteErrorlevel : GlyphosReadErrorlevel;
}

bool GlyphEditor::Start() {
  const std::string name(FontFileName);
  // No figure at all (no /proc) is no reason to refuse.
  int64_t available = FreeMemory();
  if (available > 0 && available < static_cast<int64_t>(GlyphosMemoryNeeded)) {
    Say("Not enough memory to load font file into memory.");
    Say("Memory free [" + NumberToText(available) + "]  Memory needed [" + NumberToText(GlyphosMemoryNeeded) + "]");
    return false;
  }
  // Every status but Loaded ends the start-up; only ReadError sets a nonzero exit code, through
  // FileFailure.
  FontLoadResult loaded = LoadFontFile(name, buffer);
  switch (loaded.status) {
    case FontLoadStatus::Loaded:
      break;
    case FontLoadStatus::CannotOpen:
      Say("I/O error [" + NumberToText(loaded.error) + "] while trying to open [" + name + "]");
      return false;
    case FontLoadStatus::ReadError:
      FileFailure(name, loaded.error, false);
      return false;
    case FontLoadStatus::WrongSize:
      // Saving a padded or cut file would lose glyphs or hide the fault.
      Say("Invalid font file [" + name + "]");
      return false;
  }
  // The reference font follows the file in the same vector, so one offset table can index either;
  // Save writes only the first FontFileSize bytes, so the appended font never reaches the disk.
  buffer.insert(buffer.end(), RomFont.begin(), RomFont.end());
  // offsets[panel][code] is where that glyph's bytes start. Entries 0 to 2 come from GlyphSets,
  // and entry RomPanel is FontFileSize plus 16 bytes per character: character 65 starts at
  // FontFileSize + 1040.
  for (int c = 0; c < 256; ++c) {
    auto code8 = static_cast<uint8_t>(c);
    for (int set = 0; set < 3; ++set) offsets[static_cast<std::size_t>(set)][code8] = GlyphSets[set].GlyphOffset(code8);
    offsets[RomPanel][code8] = FontFileSize + static_cast<std::size_t>(c) * 16;
  }
  // A terminal narrower than ScreenColumns gets 50-line mode switched back off, and start-up then
  // fails the same way as when the mode could not be set.
  bool fifty = SetFiftyLines(true);
  if (fifty && Screen().terminalColumns < ScreenColumns) {
    SetFiftyLines(false);
    fifty = false;
  }
  if (!fifty) {
    Say("50 line VGA text mode is required to use this program.");
    Say("GLYPHOS needs a colour terminal of at least 80 columns and 50 rows.");
    return false;
  }
  DrawScreen();
  return true;
}

void GlyphEditor::DrawScreen() {
  BeginScreenUpdate();
  CursorOff();  // the editor draws its own cursor in the glyph
  FillScreen(25, 0xB1);
  WriteAt(1, 50, 112, FitWidth(" Glyphos \xB3 TARNO Font Editor 1.40 \xB3", ScreenColumns));
  // Frames are drawn for every panel but index 2.
  for (int panel : {0, 1, 3, 4, 5}) {
    const GlyphPanel& p = GlyphPanels[static_cast<std::size_t>(panel)];
    DrawBox(p.x, p.y, p.width, p.height, FrameAttr, 5);
    WriteAt(p.x + 1, p.y, TitleAttr, p.title);
  }
  // Characters 0 to 255 are laid out 32 to a row over eight rows, from column 3, row 40.
  // ShowCharacter uses the same mapping: code 65 sits at column 4, row 42.
  for (int r = 0; r < 8; ++r) {
    std::string row;
    for (int c = 0; c < 32; ++c) row += static_cast<char>(r * 32 + c);
    WriteAt(3, 40 + r, GlyphAttr, row);
  }
  const struct {
    int row;
    const char* text;
  } help[] = {
      {25, "PgUp/PgDn   Next/Prev Char"},  {26, "^PgUp/^PgDn Fast Next/Prev"},
      {28, "Tab         Window"},          {30, "\x18\x19\x1A\x1B        Move cursor"},
      {31, "Space       Toggle pixel"},    {33, "Ctrl-Y      Delete row"},
      {34, "F2          Insert row"},      {36, "Alt-Y       Delete column"},
      {37, "Alt-F2      Insert column"},   {39, "Esc         Exit and save"},
  };
  for (const auto& line : help) WriteAt(52, line.row, GlyphAttr, line.text);
  // ShowCharacter must come first: it fills grid through ShowGlyph, and DrawCursor reads grid.
  ShowCharacter();
  DrawCursor();
  EndScreenUpdate();
}

// Decodes width/8 bytes per pixel row from the panel's offset, leftmost pixel in the top bit, and
// writes each row as cells. For the active panel it also rebuilds grid, so grid always matches
// what that panel shows.
void GlyphEditor::ShowGlyph(int panel) {
  if (panel != 0 && panel != 1 && panel != RomPanel) return;  // the 24 x 32 set is never shown
  const GlyphPanel& p = GlyphPanels[static_cast<std::size_t>(panel)];
  bool active = panel == activePanel;
  // The reference font marks ink with a set bit, TARNO.FNT with a clear one.
  uint8_t setBit = panel == RomPanel ? InkCell : PaperCell;
  uint8_t clearBit = panel == RomPanel ? PaperCell : InkCell;
  int rowBytes = p.width / 8;
  std::size_t at = offsets[static_cast<std::size_t>(panel)][code];
  // grid is sized to the panel's height first so the loop below can store each row by index.
  if (active) grid.assign(static_cast<std::size_t>(p.height), std::string());
  for (int i = 1; i <= p.height; ++i) {
    std::string row;
    for (int b = 0; b < rowBytes; ++b) {
      uint8_t byte = buffer[at++];
      for (int k = 0; k < 8; ++k) row += static_cast<char>(byte & (0x80 >> k) ? setBit : clearBit);
    }
    WriteAt(p.x + 1, p.y + i, GlyphAttr, row);
    if (active) grid[static_cast<std::size_t>(i - 1)] = row;
  }
}

// Packs grid back in at the active panel's offset, eight cells per byte. Each byte starts at 0xFF
// and every ink cell clears its bit: ink in the first two cells gives 0x3F. changed is cleared
// before the write, and nothing is written while it is unset.
void GlyphEditor::StoreGlyph() {
  if (!changed) return;
  changed = false;
  std::size_t at = offsets[static_cast<std::size_t>(activePanel)][code];
  for (const std::string& row : grid) {
    // Trailing cells short of a full group of eight are not stored.
    for (std::size_t group = 0; group + 8 <= row.size(); group += 8) {
      uint8_t byte = 0xFF;
      for (int k = 0; k < 8; ++k)
        if (static_cast<uint8_t>(row[group + static_cast<std::size_t>(k)]) == InkCell) byte &= static_cast<uint8_t>(~(0x80 >> k));
      buffer[at++] = byte;
    }
  }
}

void GlyphEditor::ShowCharacter() {
  WriteAt(32, 39, NumberAttr, ZeroPad(NumberToText(code), 3));
  // Gives the previously highlighted character back its plain attribute before marking code;
  // highlighted is then updated so the next call knows which one to restore.
  WriteAt(3 + highlighted % 32, 40 + highlighted / 32, GlyphAttr, OneChar(highlighted));
  WriteAt(3 + code % 32, 40 + code / 32, CursorAttr, OneChar(code));
  highlighted = code;
  ShowGlyph(0);
  ShowGlyph(1);
  ShowGlyph(RomPanel);
}

// Repaints the cell under the cursor from grid, so it must run before the cursor position changes.
void GlyphEditor::EraseCursor() {
  const GlyphPanel& p = GlyphPanels[static_cast<std::size_t>(activePanel)];
  const Cursor& c = cursor[static_cast<std::size_t>(activePanel)];
  WriteAt(p.x + c.column, p.y + c.row, GlyphAttr,
          OneChar(static_cast<uint8_t>(grid[static_cast<std::size_t>(c.row - 1)][static_cast<std::size_t>(c.column - 1)])));
}

void GlyphEditor::DrawCursor() {
  const GlyphPanel& p = GlyphPanels[static_cast<std::size_t>(activePanel)];
  Cursor& c = cursor[static_cast<std::size_t>(activePanel)];
  // Off one edge onto the other: along the rows, and from the last row to the first.
  if (c.column > p.width) {
    c.column = 1;
    ++c.row;
  } else if (c.column < 1) {
    c.column = p.width;
    --c.row;
  }
  if (c.row < 1)
    c.row = p.height;
  else if (c.row > p.height)
    c.row = 1;
  // The position goes into the frame's top edge as two-digit column and row, such as "05,12"; Tab
  // blanks this same five-character field.
  WriteAt(p.x + p.width - 4, p.y, NumberAttr,
          ZeroPad(NumberToText(c.column), 2) + "," + ZeroPad(NumberToText(c.row), 2));
  bool ink = static_cast<uint8_t>(grid[static_cast<std::size_t>(c.row - 1)][static_cast<std::size_t>(c.column - 1)]) == InkCell;
  WriteAt(p.x + c.column, p.y + c.row, CursorAttr, OneChar(ink ? CursorInk : PaperCell));
}

// Stores the edited grid, then decodes it again from buffer, so the screen shows the bytes as
// stored.
void GlyphEditor::Redraw() {
  StoreGlyph();
  ShowGlyph(activePanel);
  DrawCursor();
}

// An extended key takes two calls: a 0 sets extended_, and the next code is read as a scan code
// even where it equals an ASCII key. Every path, Esc included, closes the screen update it opens.
bool GlyphEditor::HandleKey(int key) {
  const GlyphPanel& p = GlyphPanels[static_cast<std::size_t>(activePanel)];
  Cursor& c = cursor[static_cast<std::size_t>(activePanel)];
  auto row = [&](int r) -> std::string& { return grid[static_cast<std::size_t>(r - 1)]; };
  std::string paperRow(static_cast<std::size_t>(p.width), static_cast<char>(PaperCell));
  auto step = [&](int by) {
    StoreGlyph();
    // code is a uint8_t, so steps wrap: 255 + 1 gives 0 and 10 - 32 gives 234. StoreGlyph runs
    // first so edits land on the old character.
    code = static_cast<uint8_t>(code + by);
    ShowCharacter();
    DrawCursor();
  };
  auto move = [&](int columns, int rows) {
    EraseCursor();
    c.column += columns;
    c.row += rows;
    DrawCursor();
  };
  BeginScreenUpdate();
  // extended_ is cleared before the switch, so an unknown scan code does not leave it set.
  bool extended = extended_;
  extended_ = false;
  if (extended) {
    switch (key) {
      case ScanPgDn: step(1); break;
      case ScanPgUp: step(-1); break;
      case ScanCtrlPgDn: step(32); break;
      case ScanCtrlPgUp: step(-32); break;
      case ScanUp: move(0, -1); break;
      case ScanDown: move(0, 1); break;
      case ScanLeft: move(-1, 0); break;
      case ScanRight: move(1, 0); break;
      case ScanF2:  // insert a blank row at the cursor; the last row drops out
        changed = true;
        // Rows are copied from the bottom up, so each one is moved before it is overwritten.
        for (int r = p.height; r > c.row; --r) row(r) = row(r - 1);
        row(c.row) = paperRow;
        Redraw();
        break;
      case ScanAltY:  // delete the cursor's column; blank comes in on the right
        changed = true;
        for (std::string& r : grid) {
          // Each row keeps its width: one cell is erased and one paper cell appended.
          r.erase(static_cast<std::size_t>(c.column - 1), 1);
          r += static_cast<char>(PaperCell);
        }
        Redraw();
        break;
      case ScanAltF2:  // insert a blank column at the cursor; the last drops out
        changed = true;
        for (std::string& r : grid) {
          // The insert is paired with pop_back, so each row keeps the panel width.
          r.insert(static_cast<std::size_t>(c.column - 1), 1, static_cast<char>(PaperCell));
          r.pop_back();
        }
        Redraw();
        break;
      default:
        break;
    }
  } else {
    switch (key) {
      case 0:
        extended_ = true;
        break;
      case KeyTab:
        StoreGlyph();
        EraseCursor();
        WriteAt(p.x + p.width - 4, p.y, NumberAttr, "     ");
        // Only panels 0 and 1 are ever active, so StoreGlyph never writes into the reference font.
        // Each of the two keeps its own cursor.
        activePanel = activePanel == 1 ? 0 : 1;
        ShowGlyph(activePanel);
        DrawCursor();
        break;
      case KeySpace: {
        char& cell = row(c.row)[static_cast<std::size_t>(c.column - 1)];
        cell = static_cast<char>(static_cast<uint8_t>(cell) == InkCell ? PaperCell : InkCell);
        changed = true;
        DrawCursor();
        break;
      }
      case KeyCtrlY:  // delete the cursor's row; a blank row comes in at the bottom
        changed = true;
        // Rows are copied from the top down, each taking the one below it.
        for (int r = c.row; r < p.height; ++r) row(r) = row(r + 1);
        row(p.height) = paperRow;
        Redraw();
        break;
      case KeyEsc:
        // No StoreGlyph here; Save does it.
        EndScreenUpdate();
        return false;
      default:
        break;
    }
  }
  EndScreenUpdate();
  return true;
}

// Steps run in order: pending edits are stored, the screen returns to 25 lines so the messages
// show, any old backup is removed, the file's mode is read, and the file is renamed to the backup.
// If the rename fails, the old file stays and nothing is written.
void GlyphEditor::Save() {
  const std::string name(FontFileName);
  const std::string backup = BackupName(name);
  StoreGlyph();
  SetFiftyLines(false);
  std::remove(backup.c_str());  // there may be none
  Say("Deleting [" + backup + "]");
  // The new file gets the old one's permissions.
  struct stat old {};
  // When stat fails, the new file is asked for 0666, which the process umask still narrows.
  mode_t mode = stat(name.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0666;
  if (std::rename(name.c_str(), backup.c_str()) != 0) {
    FileFailure(name, errno, true);
    return;
  }
  Say("Renaming [" + name + " -> " + backup + "]");
  Say("Saving [" + name + "]");
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) {
    FileFailure(name, errno, true);
    return;
  }
  std::size_t written = 0;
  int error = 0;
  // After a short write the loop resumes where it stopped and EINTR is retried; a write of zero
  // bytes is reported as ENOSPC.
  while (written < FontFileSize) {
    ssize_t n = write(fd, buffer.data() + written, FontFileSize - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  // A close failure is reported only when no write error came first.
  if (close(fd) != 0 && error == 0) error = errno;
  Say(NumberToText(static_cast<int64_t>(written)) + " bytes written to disk.");
  if (written < FontFileSize)
    Say("\aWARNING!  Glyphos should have written [" + NumberToText(static_cast<int64_t>(FontFileSize)) + "] bytes!");
  if (error != 0) FileFailure(name, error, true);
}

void GlyphEditor::LeaveUnsaved(const std::string& reason) {
  SetFiftyLines(false);
  Say(reason);
}

// A failed Start returns its own exit code. After Esc, the exit code reflects any write failure in
// Save.
int RunGlyphos() {
  GlyphEditor editor;
  if (!editor.Start()) return editor.exitCode;
  for (;;) {
    // Only Esc saves: when no key can come any more, the file stays as it was.
    if (!KeyWaiting() && KeyInputOver()) {
      editor.LeaveUnsaved("Keyboard input ended before Esc; [" + std::string(FontFileName) + "] left unchanged.");
      return editor.exitCode;
    }
    if (!editor.HandleKey(ReadKeyCode())) break;
  }
  editor.Save();
  return editor.exitCode;
}
