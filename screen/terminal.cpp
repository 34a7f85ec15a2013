#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "clock.h"

namespace {

// Undoes everything taking the terminal did: colours, line wrap, cursor,
// alternate screen.
constexpr char LeaveSequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?7l";

// What the signal handlers need to put the terminal back; written only
// outside them.
struct Restore {
  volatile sig_atomic_t screenTaken = 0;
  volatile sig_atomic_t rawMode = 0;
  int outputFd = 1;
  int inputFd = 0;
  termios saved{};
  termios raw{};
};
Restore restore;

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
bool handlersInstalled = false;

// PC colour order (blue first) to ANSI order (red first).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void RestoreFromSignal() {
  if (restore.screenTaken) {
    ssize_t ignored = write(restore.outputFd, LeaveSequence, sizeof LeaveSequence - 1);
    (void)ignored;
  }
  if (restore.rawMode) tcsetattr(restore.inputFd, TCSANOW, &restore.saved);
}

void OnFatalSignal(int sig) {
  RestoreFromSignal();
  // The handler was reset to the default: the signal ends the run as usual.
  raise(sig);
}

void OnResize(int) { resized = 1; }

void OnStop(int sig) {
  RestoreFromSignal();
  raise(sig);  // stops once this handler returns
}

void OnContinue(int) {
  if (restore.rawMode) tcsetattr(restore.inputFd, TCSANOW, &restore.raw);
  if (restore.screenTaken) {
    ssize_t ignored = write(restore.outputFd, EnterSequence, sizeof EnterSequence - 1);
    (void)ignored;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTSTP, &sa, nullptr);
  continued = 1;
}

void Handle(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // e.g. started under nohup
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void InstallSignalHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    Handle(sig, OnFatalSignal, SA_RESETHAND);
  Handle(SIGTSTP, OnStop, SA_RESETHAND);
  Handle(SIGCONT, OnContinue, SA_RESTART);
  Handle(SIGWINCH, OnResize, SA_RESTART);
}

std::string Colours(uint8_t attr, bool monochrome) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;  // the blink bit is ignored
  if (monochrome) {
    std::string s = "\x1b[0";
    if (fg & 8) s += ";1";
    if (bg != 0) s += ";7";
    return s + "m";
  }
  return "\x1b[0;" + std::to_string(((fg & 8) ? 90 : 30) + AnsiColour[fg & 7]) + ";" +
         std::to_string(40 + AnsiColour[bg]) + "m";
}

std::string MoveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Console text for a reader, not a screen: code page 437 as UTF-8, line
// ends as LF; carriage returns, backspaces and bells leave nothing.
std::string PlainText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char byte : text) {
    auto ch = static_cast<uint8_t>(byte);
    if (ch == '\n' || (ch >= 0x20 && ch < 0x7F))
      out += static_cast<char>(ch);  // the same in code page 437 and UTF-8
    else if (ch != '\r' && ch != '\b' && ch != '\a')
      out += Cp437ToUtf8(ch);
  }
  return out;
}

// The last lines of the console window, left on the normal screen when the
// terminal is given back so the run's outcome stays readable.
std::string WindowLines(const ScreenState& s) {
  int last = s.cursorColumn > s.windowLeft ? s.cursorRow : s.cursorRow - 1;
  std::string out;
  bool started = false;
  for (int row = s.windowTop; row <= last; ++row) {
    std::string line;
    for (int col = s.windowLeft; col <= s.windowRight; ++col)
      line += static_cast<char>(s.cells[static_cast<std::size_t>((row - 1) * ScreenColumns + col - 1)].ch);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty() && !started) continue;
    started = true;
    out += PlainText(line) + "\n";
  }
  return out;
}

}  // namespace

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

void TerminalSize(ScreenState& s) {
  if (s.output != ScreenOutput::Terminal) return;
  winsize ws{};
  if (ioctl(s.outputFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    s.terminalRows = ws.ws_row;
    s.terminalColumns = ws.ws_col;
  } else {
    s.terminalRows = 24;
    s.terminalColumns = 80;
  }
}

void TerminalOpen(ScreenState& s) {
  TerminalSize(s);
  // Colour unless TERM names a terminal without it; NO_COLOR asks for none.
  std::string term = std::getenv("TERM") ? std::getenv("TERM") : "";
  bool mono = term.empty() || term == "dumb" || term.starts_with("vt") ||
              term.ends_with("-m") || term.ends_with("-mono") || std::getenv("NO_COLOR");
  s.Monochrome = mono;
  restore.outputFd = s.outputFd;
  InstallSignalHandlers();
}

void TerminalTakeOver(ScreenState& s) {
  if (s.output != ScreenOutput::Terminal || s.view.active) return;
  WriteAll(s.outputFd, EnterSequence);
  restore.screenTaken = 1;
  s.view = TerminalView{};
  s.view.active = true;
}

void TerminalClose(ScreenState& s) {
  if (!s.view.active) return;
  s.updateDepth = 0;
  TerminalShow(s);
  std::string out = LeaveSequence;
  if (s.view.windowWritten) out += WindowLines(s);
  WriteAll(s.outputFd, out);
  restore.screenTaken = 0;
  s.view = TerminalView{};
}

void TerminalShow(ScreenState& s) {
  if (s.output != ScreenOutput::Terminal || !s.view.active || s.updateDepth > 0) return;
  std::string out = RenderChanges();
  if (!out.empty()) WriteAll(s.outputFd, out);
}

void TerminalConsoleText(ScreenState& s, std::string_view text) {
  switch (s.output) {
    case ScreenOutput::Headless:
      return;
    case ScreenOutput::PlainLines:
      WriteAll(s.outputFd, PlainText(text));
      return;
    case ScreenOutput::Terminal:
      break;
  }
  if (s.view.active) {
    s.view.windowWritten = true;
    TerminalShow(s);
    if (text.find('\a') != std::string_view::npos) WriteAll(s.outputFd, "\a");
    return;
  }
  // Before the screen is drawn (help screen, start-up errors) console text
  // runs on the terminal as it is, in its colours.
  // Grey on black is left to the terminal's own colours.
  bool coloured = !s.Monochrome && s.TextAttr != 7;
  std::string out = coloured ? Colours(s.TextAttr, false) : "";
  for (char byte : text) {
    auto ch = static_cast<uint8_t>(byte);
    if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\a')
      out += byte;
    else
      out += Cp437ToUtf8(ch);
  }
  if (coloured) out += "\x1b[0m";
  WriteAll(s.outputFd, out);
}

void TerminalPoll(ScreenState& s) {
  if (resized) {
    resized = 0;
    TerminalSize(s);
    s.view.redrawAll = true;
    TerminalShow(s);
  }
  if (continued) {
    continued = 0;
    s.view.redrawAll = true;
    TerminalShow(s);
  }
}

std::string RenderChanges() {
  ScreenState& s = Screen();
  TerminalView& v = s.view;
  std::string out;
  if (v.shown.size() != s.cells.size()) {
    v.shown = s.cells;
    v.redrawAll = true;
  }
  int rows = std::min<int>(s.ScreenRows, s.terminalRows);
  int cols = std::min(ScreenColumns, s.terminalColumns);
  bool cursorHidden = false;
  if (v.redrawAll) {
    out += "\x1b[?25l\x1b[0m\x1b[2J";
    cursorHidden = true;
    v.cursorShown = 0;
    v.attr = -1;
    v.row = 0;
    v.noticeRow = 0;
  }
  // The notice's row is drawn whole again once any of its cells changes.
  int redrawRow = 0;
  if (v.noticeRow > 0) {
    auto first = static_cast<std::size_t>((v.noticeRow - 1) * ScreenColumns);
    for (int col = 0; col < cols && redrawRow == 0; ++col) {
      if (!(s.cells[first + col] == v.shown[first + col])) redrawRow = v.noticeRow;
    }
    if (redrawRow) v.noticeRow = 0;
  }
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= cols; ++col) {
      auto i = static_cast<std::size_t>((row - 1) * ScreenColumns + col - 1);
      const Cell& cell = s.cells[i];
      if (!v.redrawAll && row != redrawRow && cell == v.shown[i]) continue;
      if (!cursorHidden && v.cursorShown != 0) {
        out += "\x1b[?25l";  // no cursor flickering across the drawing
        v.cursorShown = 0;
      }
      cursorHidden = true;
      std::string gap;  // a short run of unchanged cells in the current colours
      if (v.row == row && v.column < col && col - v.column <= 4) {
        for (int skip = v.column; skip < col; ++skip) {
          const Cell& same = s.cells[i - static_cast<std::size_t>(col - skip)];
          if (same.attr != v.attr) {
            gap.clear();
            break;
          }
          gap += Cp437ToUtf8(same.ch);
        }
      }
      if (!gap.empty())
        out += gap;  // cheaper than moving the cursor
      else if (v.row != row || v.column != col)
        out += MoveTo(row, col);
      if (v.attr != cell.attr) out += Colours(cell.attr, s.Monochrome);
      out += Cp437ToUtf8(cell.ch);
      v.attr = cell.attr;
      v.shown[i] = cell;
      v.row = row;
      v.column = col + 1;
      if (col == cols) v.row = 0;  // the cursor stops at the edge: position unknown
    }
  }
  v.redrawAll = false;
  if (!v.sizeNoticeGiven && (rows < s.ScreenRows || cols < ScreenColumns)) {
    v.sizeNoticeGiven = true;
    v.noticeRow = rows;
    std::string notice = " This terminal is " + std::to_string(s.terminalColumns) + " x " +
                         std::to_string(s.terminalRows) + ", smaller than TARNO's " + std::to_string(ScreenColumns) +
                         " x " + std::to_string(s.ScreenRows) +
                         " screen: the status line and the newest lines are hidden. TARNO goes on.";
    notice.resize(static_cast<std::size_t>(cols), ' ');
    out += MoveTo(rows, 1) + "\x1b[0;7m" + notice;
    v.attr = -1;
    v.row = 0;
    cursorHidden = true;
  }
  bool show = s.cursorVisible && s.cursorRow <= rows && s.cursorColumn <= cols;
  if (show) {
    if (v.row != s.cursorRow || v.column != s.cursorColumn) {
      out += MoveTo(s.cursorRow, s.cursorColumn);
      v.row = s.cursorRow;
      v.column = s.cursorColumn;
    }
    if (v.cursorShown != 1) out += "\x1b[?25h";
    v.cursorShown = 1;
  } else if (v.cursorShown != 0) {
    out += "\x1b[?25l";
    v.cursorShown = 0;
  }
  return out;
}

void KeyboardOpen(ScreenState& s) {
  s.readInput = true;
  s.inputIsTerminal = isatty(s.inputFd) != 0;
  restore.inputFd = s.inputFd;
  if (s.inputIsTerminal && tcgetattr(s.inputFd, &restore.saved) == 0) {
    termios t = restore.saved;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Ctrl+C still interrupts; Ctrl+Z and Ctrl+\ arrive as keys.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    restore.raw = t;
    InstallSignalHandlers();
    if (tcsetattr(s.inputFd, TCSANOW, &t) == 0) restore.rawMode = 1;
  }
  // Keys wake a waiting loop; a file or /dev/null would always look readable.
  struct stat st {};
  bool pipe = fstat(s.inputFd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  if (s.inputIsTerminal || pipe) {
    RegisterWakeFd(s.inputFd);
    KeyboardTakesInput();
  }
}

void KeyboardClose(ScreenState& s) {
  if (restore.rawMode) {
    tcsetattr(restore.inputFd, TCSANOW, &restore.saved);
    restore.rawMode = 0;
  }
  if (s.readInput) UnregisterWakeFd(s.inputFd);
  s.readInput = false;
}
