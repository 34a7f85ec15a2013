/*
 * Sends console output through the quiet level and writes the activity and debug logs. Ordinary
 * writers and colour changes do nothing while Screen().QuietLevel is non-zero; the "Always"
 * writers reach the window at every level. Log writers use the FILE pointers and names kept in
 * TheRun().logs, which stay null until OpenLogs succeeds, so lines written before then are
 * dropped. Stamped lines take the run's DateStamp plus a fresh time, and every log write is
 * flushed at once, with any failure handed to IoFailure, which ends the run.
 */
#include "console.h"

#include <cerrno>
#include <cstdio>

#include "clock.h"
#include "exits.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

bool Quiet() { return Screen().QuietLevel != 0; }

void WriteLogLine(std::FILE* file, const std::string& name, const std::string& line) {
  // A null file is a log that was never opened or was dropped after an error, so the line is
  // skipped without a report.
  if (!file) return;
  // Each line reaches the disk at once: a full disk is noticed on the line
  // that did not fit, and a crash loses nothing already logged.
  if (std::fputs(line.c_str(), file) == EOF || std::fputc('\n', file) == EOF || std::fflush(file) == EOF)
    IoFailure(name, errno, true);
}

// The log opened for appending, or the console line of why it cannot be.
std::FILE* OpenLog(const std::string& name, const std::string& what, std::string& problem) {
  std::FILE* file = std::fopen(name.c_str(), "a");
  // errno is read straight after the failed fopen, before other calls can change it; an errno of 2
  // gives "Error [2] creating log file [<name>]".
  if (!file) problem = "Error [" + NumberToText(errno) + "] creating " + what + " [" + name + "]";
  return file;
}

}  // namespace

void ConsoleWrite(const std::string& text) {
  if (!Quiet()) WindowWrite(text);
}

void ConsoleWriteLine(const std::string& text) {
  if (!Quiet()) WindowWrite(text + "\r\n");
}

void ConsoleWriteAlways(const std::string& text) { WindowWrite(text); }

void ConsoleWriteLineAlways(const std::string& text) { WindowWrite(text + "\r\n"); }

void SetColour(uint8_t attribute) {
  if (!Quiet()) SetTextAttr(attribute);
}

void ClearConsole() {
  if (Quiet()) return;
  SetTextAttr(ColourPlain);
  ClearWindow();
}

std::string MakeDateStamp(bool dayFirst) {
  LocalTime t = CurrentClock().Now();
  std::string month = ZeroPad(NumberToText(t.month), 2);
  std::string day = ZeroPad(NumberToText(t.day), 2);
  // Only the last two digits of the year are kept and zero-padded, so month 3 and day 5 give
  // "03-05-yy", or "05-03-yy" with dayFirst.
  std::string year = ZeroPad(NumberToText(t.year % 100), 2);
  return dayFirst ? day + "-" + month + "-" + year : month + "-" + day + "-" + year;
}

std::string CleanLogText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    // The cast keeps bytes of 128 and above positive, so they pass unchanged; only bytes 0 to 31
    // and 127 turn into "?".
    if (u < 32 || u == 127) c = '?';
  }
  return out;
}

std::string StampedLine(const std::string& text) {
  LogState& logs = TheRun().logs;
  LocalTime t = CurrentClock().Now();
  // The clock fields and TimeStamp in the shared LogState are updated as a side effect, so other
  // code can read the time of the last stamped line.
  logs.hour = t.hour;
  logs.minute = t.minute;
  logs.second = t.second;
  logs.TimeStamp = ZeroPad(NumberToText(t.hour), 2) + ":" + ZeroPad(NumberToText(t.minute), 2) + ":" +
                   ZeroPad(NumberToText(t.second), 2);
  // 9:05:07 gives "<DateStamp> 09:05:07  text", with two spaces before the cleaned text and the
  // whole line cut by CutTo.
  return CutTo(logs.DateStamp + " " + logs.TimeStamp + "  " + CleanLogText(text));
}

void LogEvent(const std::string& text) {
  LogState& logs = TheRun().logs;
  WriteLogLine(logs.activity, logs.activityName, StampedLine(text));
  // Only quiet level 1 echoes the event, and it echoes the uncleaned text; level 0 shows nothing
  // here, and levels above 1 show nothing at all.
  if (Screen().QuietLevel == 1) ConsoleWriteLineAlways(text);
}

void DebugEvent(const std::string& text) {
  LogState& logs = TheRun().logs;
  std::string line = StampedLine(text);
  WriteLogLine(logs.debug, logs.debugName, line);
}

void LogPlain(const std::string& text) {
  LogState& logs = TheRun().logs;
  WriteLogLine(logs.activity, logs.activityName, CutTo(CleanLogText(text)));
}

void DebugPlain(const std::string& text) {
  LogState& logs = TheRun().logs;
  WriteLogLine(logs.debug, logs.debugName, CutTo(CleanLogText(text)));
}

std::string OpenLogs() {
  Run& run = TheRun();
  std::string problem;
  // A NodeId of "2" gives "TARNO2.LOG"; an empty NodeId gives "TARNO.LOG".
  run.logs.activityName = JoinPath(run.config.HomeDir, "TARNO" + run.config.NodeId + ".LOG");
  run.logs.activity = OpenLog(run.logs.activityName, "log file", problem);
  // The debug log is tried only after the activity log opened, so the message returned is always
  // the first failure.
  if (problem.empty() && run.config.DebugLog) {
    run.logs.debugName = JoinPath(run.config.HomeDir, "DEBUG" + run.config.NodeId + ".LOG");
    run.logs.debug = OpenLog(run.logs.debugName, "debug file", problem);
  }
  return problem;
}
