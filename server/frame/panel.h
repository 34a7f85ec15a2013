// The call screen: phase list, session box, badges, elapsed time and status line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// First column (1-based) of each status-line field.
constexpr int StatusModeColumn = 15;     // 9 wide
constexpr int StatusFaxTypeColumn = 27;  // 4 wide
constexpr int StatusPortColumn = 34;     // 7 wide
constexpr int StatusRateColumn = 48;     // 5 wide
constexpr int StatusClassColumn = 56;    // 8 wide

// The fields of the session box. The panel owns their places: a field
// moves here alone.
enum class SessionField {
  RemoteId,
  Speed,
  ScanTime,  // the right end of the speed row
  Resolution,
  Coding,    // the right end of the resolution row
  Dimensions,
  PageNumber,
  PageRate,  // cps, beside the page number
  PageSize,
  PageLines,
  BinarySize,
  TotalLines,
};
// Writes text at the field's place as it stands (the caller pads or cuts it
// to the field).
void ShowField(SessionField field, uint8_t colour, std::string_view text);
// Writes text over the status line's field at column on the screen only.
void ShowStatusField(int column, const std::string& text);

// Replaces characters of the status line in place (it is redrawn by the panels).
void SetStatusField(int column, const std::string& text);
// The send mode's texts for phases 1, 2, 3 and 6.
void UseSendPhaseTexts();

void SessionPanel();
void HeaderPanel();
void ShowPhase(int n);
void UpdateElapsed();
// The same without the time slice, for a loop that has bytes waiting.
void ShowElapsed();
// Starts the elapsed time of a session from now.
void ResetElapsed();
