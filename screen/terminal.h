// Inside the screen library: the terminal and the keyboard behind the buffer.
#pragma once
#include <string_view>

#include "screen.h"

// Learns the terminal's size; chooses colour or monochrome from TERM.
void TerminalOpen(ScreenState& s);
// Leaves the terminal as it was found; the console window's last lines
// stay on the normal screen.
void TerminalClose(ScreenState& s);
// Makes the terminal ours on the first direct screen write.
void TerminalTakeOver(ScreenState& s);
// Draws what changed, unless a screen update is open.
void TerminalShow(ScreenState& s);
// Console text on a terminal that is not ours yet, or as plain lines.
void TerminalConsoleText(ScreenState& s, std::string_view text);
// A resize or a return from a stop noticed by the signal handlers.
void TerminalPoll(ScreenState& s);
// Rows and columns of the terminal now.
void TerminalSize(ScreenState& s);

void KeyboardOpen(ScreenState& s);
// Every idle pass takes in the keys waiting on the input.
void KeyboardTakesInput();
void KeyboardClose(ScreenState& s);

// Writes all of text, retrying short writes; errors drop the rest.
void WriteAll(int fd, std::string_view text);
