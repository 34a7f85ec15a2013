/*
 * Draws the call screen from the run's PanelState. SessionPanel paints the background, the phase
 * box, the session box with its labels and badges, and then calls HeaderPanel for the status line,
 * the console box and the title. ShowPhase moves the highlight between phase rows and keeps
 * CurrentPhase. ShowElapsed adds the seconds since LastTick to ElapsedSeconds and redraws the
 * timer. SetStatusField changes only the stored line that the panels redraw, while ShowStatusField
 * writes to the screen only.
 */
#include "panel.h"

#include "clock.h"
#include "console.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

constexpr uint8_t BoxAttr = 31;
constexpr uint8_t LabelAttr = 30;
constexpr uint8_t BadgeAttr = 95;
constexpr uint8_t BackgroundAttr = 25;

void DrawBadges() {
  const Config& config = TheRun().config;
  const ScreenState& screen = Screen();
  if (screen.DesqviewVersion != 0) {
    WriteAt(31, 2, BadgeAttr, "  DV  ");
    // The high byte is the major number and the low byte the zero-padded minor, so 0x020A shows as
    // " 2.10 ".
    WriteAt(31, 3, BadgeAttr,
            " " + NumberToText(screen.DesqviewVersion >> 8) + "." +
                ZeroPad(NumberToText(screen.DesqviewVersion & 0xFF), 2) + " ");
  }
  if (!config.FaxMusic) WriteAt(31, 4, BadgeAttr, " NO \x0E ");
  if (config.DebugLog) WriteAt(31, 5, BadgeAttr, " DBUG ");
}

}  // namespace

void SetStatusField(int column, const std::string& text) {
  std::string& line = TheRun().panel.StatusLine;
  // Column is 1-based and exactly text.size() characters are overwritten, so text wider than its
  // field runs into the next one; a column past the line's end makes replace throw
  // std::out_of_range.
  line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
}

// Phases 4, 5, 7 and 8 keep their receive texts; each replacement is 21 characters, the same width
// as the texts it replaces.
void UseSendPhaseTexts() {
  auto& texts = TheRun().panel.PhaseTexts;
  texts[1] = "Analyzing Pages      ";
  texts[2] = "Initializing Modem   ";
  texts[3] = "Awaiting Connection  ";
  texts[6] = "Sending Page Data    ";
}

namespace {

struct FieldPlace {
  int column, row;
};

// The places are (column, row) pairs on the screen; the row-7 to row-9 fields split into a left
// column at 55 and a right column at 70.
FieldPlace PlaceOf(SessionField field) {
  constexpr int Left = 55, Right = 70;
  switch (field) {
    case SessionField::RemoteId: return {Left, 2};
    case SessionField::Speed: return {Left, 3};
    case SessionField::ScanTime: return {71, 3};
    case SessionField::Resolution: return {Left, 4};
    case SessionField::Coding: return {74, 4};
    case SessionField::Dimensions: return {Left, 5};
    case SessionField::PageNumber: return {Left, 7};
    case SessionField::PageRate: return {Right, 7};
    case SessionField::PageSize: return {Left, 8};
    case SessionField::PageLines: return {Right, 8};
    case SessionField::BinarySize: return {Left, 9};
    case SessionField::TotalLines: return {Right, 9};
  }
  // A value outside the enum falls back to the RemoteId place.
  return {Left, 2};
}

}  // namespace

void ShowField(SessionField field, uint8_t colour, std::string_view text) {
  FieldPlace place = PlaceOf(field);
  WriteAt(place.column, place.row, colour, text);
}

// The status line is the screen's last row, so it follows ScreenRows.
void ShowStatusField(int column, const std::string& text) { WriteAt(column, Screen().ScreenRows, ColourStatus, text); }

void SessionPanel() {
  PanelState& panel = TheRun().panel;
  int rows = Screen().ScreenRows;
  BeginScreenUpdate();
  FillScreen(BackgroundAttr, 0xB1);
  DrawBox(1, 1, 25, 8, BoxAttr, 2);
  // Phase n sits on row n+1, and the same mapping is used by ShowPhase.
  for (int n = 1; n <= 8; ++n) WriteAt(4, n + 1, LabelAttr, panel.PhaseTexts[n]);
  DrawBox(40, 1, 39, 8, BoxAttr, 2);
  static const char* labels[] = {"RemoteFaxID:", "  Fax speed:", " Resolution:", "Page dimens:",
                                 nullptr,        "Page number:", "  Page size:", "Binary size:"};
  for (int i = 0; i < 8; ++i)
    if (labels[i]) WriteAt(42, i + 2, LabelAttr, labels[i]);
  ShowField(SessionField::RemoteId, ColourWarning, "Unknown");
  WriteAt(40, 6, BoxAttr, "\xCC" + RepeatChar('\xCD', 39) + "\xB9");
  WriteAt(1, rows, ColourStatus, panel.StatusLine);
  DrawBadges();
  EndScreenUpdate();
  // HeaderPanel is called after EndScreenUpdate because it brackets its own drawing.
  HeaderPanel();
  // "[ Elapsed time " is 15 characters, so the timer that ShowElapsed writes at column 72 lands on
  // the "00:00" shown here.
  WriteAt(57, 12, LabelAttr, "[ Elapsed time 00:00 ]");
}

void HeaderPanel() {
  Run& run = TheRun();
  int rows = Screen().ScreenRows;
  CursorOn();
  BeginScreenUpdate();
  WriteAt(1, rows, ColourStatus, run.panel.StatusLine);
  // The console box starts at row 12 and is rows-15 high: 10 on a 25-row screen.
  DrawBox(1, 12, 78, rows - 15, BoxAttr, 2);
  EndScreenUpdate();
  // The window is set only at quiet level 0, because at any other level the console writers below
  // print nothing.
  if (Screen().QuietLevel == 0) {
    SetWindow(3, 13, 78, rows - 3);
    MoveCursor(1, 1);
  }
  SetColour(ColourStatus);
  ConsoleWriteLine("\xDA" + RepeatChar('\xC4', 70) + "\xBF");
  ConsoleWriteLine("\xB3 " + FitWidth(ProgramTitle, 68) + " \xB3");
  ConsoleWriteLine("\xC0" + RepeatChar('\xC4', 70) + "\xD9");
  SetColour(ColourEmphasis);
  if (!run.config.NodeId.empty()) ConsoleWriteLine("PID/node number [" + run.config.NodeId + "]");
  SetColour(ColourText);
  ConsoleWriteLine("");
}

void ShowPhase(int n) {
  PanelState& panel = TheRun().panel;
  if (n < 1 || n > 8) return;
  // The row of the phase shown until now is first redrawn plain, with two spaces in place of its
  // markers, and then the new row is highlighted.
  WriteAt(2, panel.CurrentPhase + 1, LabelAttr, "  " + panel.PhaseTexts[panel.CurrentPhase] + "  ");
  WriteAt(2, n + 1, ColourBanner, "\x10 " + panel.PhaseTexts[n] + " \x11");
  panel.CurrentPhase = n;
}

void UpdateElapsed() {
  GiveTimeSlice();
  ShowElapsed();
}

void ShowElapsed() {
  PanelState& panel = TheRun().panel;
  long now = SecondsOfDay();
  if (now == panel.LastTick) return;
  // The total is stored in 16 bits and wraps after 65535 seconds.
  panel.ElapsedSeconds = static_cast<uint16_t>(panel.ElapsedSeconds + ElapsedSeconds(panel.LastTick, now));
  // 125 seconds gives "02:05"; the cut to five characters keeps the field from running past the
  // box.
  panel.ElapsedText = CutTo(ZeroPad(NumberToText(panel.ElapsedSeconds / 60), 2) + ":" +
                                ZeroPad(NumberToText(panel.ElapsedSeconds % 60), 2),
                            5);
  WriteAt(72, 12, LabelAttr, panel.ElapsedText);
  panel.LastTick = now;
}

void ResetElapsed() {
  PanelState& panel = TheRun().panel;
  panel.ElapsedSeconds = 0;
  // LastTick starts at now, so the next ShowElapsed counts only the time from here on.
  panel.LastTick = SecondsOfDay();
}
