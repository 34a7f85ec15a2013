// GLYPHOS from outside: the program on a terminal of a given size with its
// keys on standard input, the saved TARNO.FNT and TARNO.BAF checked byte for
// byte; and the editor's screen read back from the cell buffer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fontfile.h"
#include "glyphos.h"
#include "gtest/gtest.h"
#include "run_program.h"
#include "screen.h"

namespace {

// Keys as a terminal sends them.
const std::string Up = "\x1b[A", Down = "\x1b[B", Right = "\x1b[C", Left = "\x1b[D";
const std::string PgUp = "\x1b[5~", PgDn = "\x1b[6~", CtrlPgUp = "\x1b[5;5~", CtrlPgDn = "\x1b[6;5~";
const std::string F2 = "\x1bOQ", AltF2 = "\x1b[1;3Q", AltY = "\x1by", CtrlY = "\x19", Tab = "\t", Space = " ";
const std::string Esc = "\x1b";

std::string Repeat(const std::string& key, int times) {
  std::string keys;
  for (int i = 0; i < times; ++i) keys += key;
  return keys;
}

// Every byte different from its neighbours, so a misplaced row or column shows.
std::string FixtureFont() {
  std::string font(FontFileSize, '\0');
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 151 + (i >> 7) * 29 + 0x35);
  return font;
}

// A glyph of a 16-pixel-wide set as rows; pixel 1 is the row's top bit, 1 is paper.
struct Glyph {
  std::string& font;
  int set;
  int code;
  std::size_t At(int row) const { return GlyphSets[set].GlyphOffset(static_cast<uint8_t>(code)) + (row - 1) * 2; }
  int Height() const { return GlyphSets[set].rows; }
  uint16_t Get(int row) const {
    return static_cast<uint16_t>((static_cast<uint8_t>(font[At(row)]) << 8) | static_cast<uint8_t>(font[At(row) + 1]));
  }
  void Put(int row, unsigned value) {
    font[At(row)] = static_cast<char>(value >> 8);
    font[At(row) + 1] = static_cast<char>(value);
  }
  static unsigned Pixel(int column) { return 0x8000u >> (column - 1); }
  static unsigned LeftOf(int column) { return 0xFFFFu & ~(0xFFFFu >> (column - 1)); }
  void Toggle(int column, int row) { Put(row, Get(row) ^ Pixel(column)); }
  void DeleteRow(int row) {
    for (int r = row; r < Height(); ++r) Put(r, Get(r + 1));
    Put(Height(), 0xFFFF);
  }
  void InsertRow(int row) {
    for (int r = Height(); r > row; --r) Put(r, Get(r - 1));
    Put(row, 0xFFFF);
  }
  void DeleteColumn(int column) {
    for (int r = 1; r <= Height(); ++r) {
      unsigned v = Get(r);
      Put(r, (v & LeftOf(column)) | ((v << 1) & 0xFFFF & ~LeftOf(column)) | 1);
    }
  }
  void InsertColumn(int column) {
    for (int r = 1; r <= Height(); ++r) {
      unsigned v = Get(r);
      Put(r, (v & LeftOf(column)) | ((v >> 1) & ~LeftOf(column)) | Pixel(column));
    }
  }
};

struct GlyphosRun {
  int exitCode = -1;
  std::string output;
};

// GLYPHOS in dir with the keys on a pipe; rows 0 puts its output on a pipe
// too, otherwise on an 80-column terminal of that many rows.
GlyphosRun RunGlyphosProgram(const std::string& dir, const std::string& keys, int rows) {
  if (rows == 0) {
    ProgramRun run;
    run.program = GLYPHOS_PROGRAM;
    run.workDir = dir;
    run.input = keys;
    run.timeoutSeconds = 20;
    ProgramResult r = RunProgram(run);
    return {r.exitCode, r.output};
  }
  GlyphosRun result;
  int master = -1, slave = -1;
  winsize size{static_cast<unsigned short>(rows), 80, 0, 0};
  int in[2];
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0 || pipe(in) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(in[0]);
    close(in[1]);
    close(slave);
    close(master);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(GLYPHOS_PROGRAM, GLYPHOS_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);
  // All keys at once, as a fast typist would; the end of input follows.
  // A program that refuses to start may be gone before the keys are written.
  ssize_t put = write(in[1], keys.data(), keys.size());
  if (!(put < 0 && errno == EPIPE)) {
    EXPECT_EQ(put, static_cast<ssize_t>(keys.size()));
  }
  close(in[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(GlyphosProgram, SavesEditsOfBothSetsAndKeepsThePreviousFontAsBackup) {
  std::string dir = MakeTempDir("glyphos");
  const std::string original = FixtureFont();
  WriteFile(dir + "/TARNO.FNT", original);
  WriteFile(dir + "/TARNO.BAF", "an older backup");
  std::string expected = original;

  // At start: set 1, character 1, cursor at column 1, row 1.
  std::string keys = Space;
  Glyph{expected, 1, 1}.Toggle(1, 1);
  keys += Left + Space;  // left of the first cell is the last cell of the last row
  Glyph{expected, 1, 1}.Toggle(16, 32);
  keys += Right;  // and back round to the first
  keys += Tab + Down + Right + Space;  // set 0 keeps a cursor of its own
  Glyph{expected, 0, 1}.Toggle(2, 2);
  keys += PgUp + PgUp + Space;  // below 0 comes 255
  Glyph{expected, 0, 255}.Toggle(2, 2);
  keys += Tab + Up + CtrlY;  // back in set 1: delete its last row
  Glyph{expected, 1, 255}.DeleteRow(32);
  keys += CtrlPgDn + Down + Repeat(Right, 3) + AltY;  // 255 + 32 is 31
  Glyph{expected, 1, 31}.DeleteColumn(4);
  keys += PgDn + AltF2;
  Glyph{expected, 1, 32}.InsertColumn(4);
  keys += PgDn + Repeat(Down, 4) + F2;
  Glyph{expected, 1, 33}.InsertRow(5);
  keys += CtrlPgUp + CtrlPgDn;  // leaving a glyph and coming back keeps its edits
  keys += Esc;

  GlyphosRun run = RunGlyphosProgram(dir, keys, 50);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string saved = ReadFile(dir + "/TARNO.FNT");
  ASSERT_EQ(saved.size(), FontFileSize);
  for (std::size_t i = 0; i < FontFileSize; ++i)
    ASSERT_EQ(static_cast<uint8_t>(saved[i]), static_cast<uint8_t>(expected[i])) << "byte " << i;
  EXPECT_TRUE(ReadFile(dir + "/TARNO.BAF") == original);
  std::size_t deleting = run.output.find("Deleting [TARNO.BAF]");
  std::size_t renaming = run.output.find("Renaming [TARNO.FNT -> TARNO.BAF]");
  std::size_t saving = run.output.find("Saving [TARNO.FNT]");
  std::size_t written = run.output.find("24576 bytes written to disk.");
  EXPECT_TRUE(deleting < renaming && renaming < saving && saving < written && written != std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(GlyphosProgram, LeavesTheFontUntouchedWhenItCannotOrMayNotSave) {
  struct Case {
    const char* name;
    std::size_t fontSize;  // 0: no font file
    int rows;              // 0: output not on a terminal
    std::string keys;
    const char* message;
    int exitCode = 0;
    bool backupIsFolder = false;  // the backup cannot be made
  } cases[] = {
      {"no font file", 0, 50, "", "I/O error [2] while trying to open [TARNO.FNT]"},
      {"font one byte long", FontFileSize + 1, 50, Space + Esc, "Invalid font file [TARNO.FNT]"},
      {"no terminal", FontFileSize, 0, Space + Esc, "50 line VGA text mode is required to use this program."},
      {"49 rows", FontFileSize, 49, Space + Esc, "50 line VGA text mode is required to use this program."},
      {"keys end before Esc", FontFileSize, 50, Space + PgDn + Space,
       "Keyboard input ended before Esc; [TARNO.FNT] left unchanged."},
      {"backup name taken by a folder", FontFileSize, 50, Space + Esc, "Error writing file [TARNO.FNT]: ", 101,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeTempDir("glyphos");
    std::string font = FixtureFont();
    font.resize(c.fontSize, '\x55');
    if (c.fontSize > 0) WriteFile(dir + "/TARNO.FNT", font);
    if (c.backupIsFolder) std::filesystem::create_directories(dir + "/TARNO.BAF/inside");
    GlyphosRun run = RunGlyphosProgram(dir, c.keys, c.rows);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(FileExists(dir + "/TARNO.FNT"), c.fontSize > 0);
    if (c.fontSize > 0) {
      EXPECT_TRUE(ReadFile(dir + "/TARNO.FNT") == font);
    }
    EXPECT_EQ(FileExists(dir + "/TARNO.BAF"), c.backupIsFolder);
    std::filesystem::remove_all(dir);
  }
}

// The editor in this process on a headless 80 x 50 screen.
class GlyphosScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("glyphos-screen");
    font_ = FixtureFont();
    WriteFile(dir_ + "/TARNO.FNT", font_);
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ScreenInit(ScreenOutput::Headless, 50);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
  }
  void Press(const std::vector<int>& codes) {
    for (int code : codes) editor_.HandleKey(code);
  }
  static std::string Text(int column, int row, std::size_t length) {
    return RowText(row).substr(static_cast<std::size_t>(column - 1), length);
  }
  // The cells of a glyph panel's inside, one string per row.
  static std::vector<std::string> PanelCells(int panel) {
    const GlyphPanel& p = GlyphPanels[static_cast<std::size_t>(panel)];
    std::vector<std::string> rows;
    for (int r = 1; r <= p.height; ++r) rows.push_back(Text(p.x + 1, p.y + r, static_cast<std::size_t>(p.width)));
    return rows;
  }

  std::string dir_, font_;
  std::filesystem::path saved_;
  GlyphEditor editor_;
};

TEST_F(GlyphosScreen, LayoutAtStart) {
  ASSERT_TRUE(editor_.Start());
  EXPECT_EQ(Screen().ScreenRows, 50);
  EXPECT_EQ(RowText(50), " Glyphos \xB3 TARNO Font Editor 1.40 \xB3" + std::string(45, ' '));
  EXPECT_EQ(CellAt(80, 50).attr, 112);
  struct Title {
    int column, row;
    const char* text;
  } titles[] = {{31, 3, "F1 16x32"}, {51, 3, "F0 16x16"}, {71, 3, "VGA 8x16"},
                {3, 39, "Character Set"}, {51, 23, "Instructions"}};
  for (const Title& t : titles) {
    EXPECT_EQ(Text(t.column, t.row, std::strlen(t.text)), t.text);
    EXPECT_EQ(CellAt(t.column, t.row).attr, 116);
    EXPECT_EQ(CellAt(t.column - 1, t.row), (Cell{0xDB, 23}));  // the frame's corner
  }
  // Frame corners: bottom right of set 1, of the key help, of the character set.
  for (auto [column, row] : {std::pair{47, 36}, {79, 48}, {35, 48}}) {
    EXPECT_EQ(CellAt(column, row), (Cell{0xDB, 23})) << column << "," << row;
  }
  EXPECT_EQ(CellAt(5, 10), (Cell{0xB1, 25}));  // the 24 x 32 panel is never drawn
  EXPECT_EQ(Text(52, 30, 23), "\x18\x19\x1A\x1B        Move cursor");
  EXPECT_EQ(Text(52, 39, 25), "Esc         Exit and save");
  // Character set: code 1 highlighted, 255 at the end of the last row.
  EXPECT_EQ(Text(32, 39, 3), "001");
  EXPECT_EQ(CellAt(4, 40), (Cell{1, 79}));
  EXPECT_EQ(CellAt(3, 40), (Cell{0, 31}));
  EXPECT_EQ(CellAt(34, 47), (Cell{255, 31}));
  // Set 1 is active: its position on the frame, the cursor on its first cell.
  EXPECT_EQ(Text(42, 3, 5), "01,01");
  EXPECT_EQ(CellAt(62, 3).ch, 0xDB);  // set 0 shows no position
  // Both glyphs of character 1 as the file has them (ink dark, paper dots).
  for (int set : {0, 1}) {
    std::vector<std::string> cells = PanelCells(set);
    Glyph g{font_, set, 1};
    for (int row = 1; row <= g.Height(); ++row)
      for (int column = 1; column <= 16; ++column) {
        if (set == 1 && row == 1 && column == 1) continue;  // under the cursor
        bool paper = g.Get(row) & Glyph::Pixel(column);
        ASSERT_EQ(static_cast<uint8_t>(cells[row - 1][column - 1]), paper ? 0xF9 : 0xDB)
            << "set " << set << " row " << row << " column " << column;
      }
  }
  bool inkFirst = !(Glyph{font_, 1, 1}.Get(1) & Glyph::Pixel(1));
  EXPECT_EQ(CellAt(31, 4), (Cell{static_cast<uint8_t>(inkFirst ? 0xFE : 0xF9), 79}));
}

TEST_F(GlyphosScreen, CharacterCodesAndCursorWrapAround) {
  ASSERT_TRUE(editor_.Start());
  const int Ext = 0, PgUpScan = 73, CtrlPgDnScan = 118, CtrlPgUpScan = 132, LeftScan = 75, RightScan = 77;
  Press({Ext, PgUpScan, Ext, PgUpScan});
  EXPECT_EQ(Text(32, 39, 3), "255");
  EXPECT_EQ(CellAt(34, 47), (Cell{255, 79}));
  EXPECT_EQ(CellAt(4, 40), (Cell{1, 31}));  // the old highlight is gone
  Press({Ext, PgUpScan, Ext, PgUpScan, Ext, PgUpScan, Ext, PgUpScan, Ext, PgUpScan, Ext, CtrlPgDnScan});
  EXPECT_EQ(Text(32, 39, 3), "026");  // 250 + 32
  // The reference font: the full block is all ink, the blank all dots.
  Press({Ext, CtrlPgUpScan, Ext, CtrlPgUpScan});  // 26 - 64 = 218
  Press({Ext, 81});
  EXPECT_EQ(Text(32, 39, 3), "219");
  for (const std::string& row : PanelCells(RomPanel)) EXPECT_EQ(row, std::string(8, '\xDB'));
  // Off the first cell to the left lands on the last; right goes back round.
  Press({Ext, LeftScan});
  EXPECT_EQ(Text(42, 3, 5), "16,32");
  EXPECT_EQ(CellAt(46, 35).attr, 79);
  EXPECT_EQ(CellAt(31, 4).attr, 31);
  Press({Ext, RightScan});
  EXPECT_EQ(Text(42, 3, 5), "01,01");
  // Tab moves between the two sets only, each with its own cursor.
  Press({9});
  EXPECT_EQ(editor_.activePanel, 0);
  EXPECT_EQ(Text(42, 3, 5), "     ");
  EXPECT_EQ(Text(62, 3, 5), "01,01");
  EXPECT_EQ(CellAt(51, 4).attr, 79);
  Press({Ext, LeftScan});
  EXPECT_EQ(Text(62, 3, 5), "16,16");
  Press({9});
  EXPECT_EQ(editor_.activePanel, 1);
  EXPECT_EQ(Text(42, 3, 5), "01,01");
}

}  // namespace
