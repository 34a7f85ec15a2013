// Console writers with the quiet levels, and the activity and debug logs.
#pragma once
#include <cstdint>
#include <string>

void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);
void ConsoleWriteAlways(const std::string& text);
void ConsoleWriteLineAlways(const std::string& text);
void SetColour(uint8_t attribute);
void ClearConsole();

// Console attributes.
constexpr uint8_t ColourText = 27;
constexpr uint8_t ColourEmphasis = 30;
constexpr uint8_t ColourWarning = 28;
constexpr uint8_t ColourFrame = 29;
constexpr uint8_t ColourCaller = 26;
constexpr uint8_t ColourBanner = 79;
constexpr uint8_t ColourStatus = 112;
constexpr uint8_t ColourPlain = 7;

// "mm-dd-yy" (or "dd-mm-yy" with dayFirst) of the current date.
std::string MakeDateStamp(bool dayFirst);
// The log line for text at the current time (updates TimeStamp and the clock fields).
std::string StampedLine(const std::string& text);
// Remote-supplied text must not break a log line: control characters become "?".
std::string CleanLogText(const std::string& text);

void LogEvent(const std::string& text);
void DebugEvent(const std::string& text);
// A line without time stamp (the empty line of a run's start, the version line).
void LogPlain(const std::string& text);
void DebugPlain(const std::string& text);
// Opens TARNO.LOG (and DEBUG.LOG when asked for); the console line of a log
// that cannot be made, else empty.
std::string OpenLogs();
