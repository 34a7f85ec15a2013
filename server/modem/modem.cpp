/*
 * Sends commands to the modem and reads its reply lines byte by byte from the serial port,
 * building each line in the run's LastResponse. TryCommand and ReadResponse can stop partway and
 * pick up again. When a key is waiting they return Key, and their progress stays in the
 * CommandTries or ResponseWait the caller passes back in. Every byte read is stored in the modem's
 * lastByte and goes through AssembleByte. Each completed line is echoed in brackets.
 * DrainUnsolicited empties the port before a command is sent, so that older lines are not read as
 * its answer.
 */
#include "modem.h"

#include "clock.h"
#include "console.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "strings.h"

namespace {

// Seconds one try waits for OK. An ERROR line moves the try's start back by this much, which ends
// the try at its next clock check.
constexpr int CommandWaitSeconds = 3;
// Wrong-speed bytes in one response wait that trigger the warning. The == test below means it is
// shown and logged only once per wait.
constexpr int WrongSpeedBytes = 15;
// Longest sleep of a wait loop between checks; input and keys end it early.
constexpr int PollMs = 50;

// The tag carries the opening bracket, so "i=[" with "OK" writes "i=[OK]". Nothing is written
// unless DebugLog is set.
void DebugLine(const char* tag, const std::string& line) {
  if (TheRun().config.DebugLog) DebugEvent(std::string(tag) + line + "]");
}

// Drains lines the modem sent on its own before a command (a late RING).
void DrainUnsolicited() {
  // LastResponse is cleared at the start and after each echoed line. A partial line still waiting
  // when the port runs dry stays in it.
  std::string& line = TheRun().state.LastResponse;
  line.clear();
  uint8_t byte;
  while (PortReceive(byte)) {
    TheRun().modem.lastByte = byte;
    if (AssembleByte(line, byte)) {
      EchoResponse(line, ColourText, ColourWarning);
      DebugLine("a=[", line);
      line.clear();
    }
  }
}

// The raw byte is printed in the warning colour, and then ColourText is restored.
void ShowWildByte(uint8_t byte) {
  SetColour(ColourWarning);
  ConsoleWrite(std::string(1, static_cast<char>(byte)));
  SetColour(ColourText);
}

}  // namespace

bool IsOkLine(const std::string& line) { return line == "OK" || line == "0"; }
bool IsErrorLine(const std::string& line) { return line == "ERROR" || line == "4"; }
bool IsLiveAbortLine(const std::string& line) { return line == "RING" || line == "ERROR"; }

// For "\r\nOK\r\n", the first CR finds an empty line and returns false, LF is skipped, and the
// next CR returns true with "OK". Bytes past MaxStringLength are dropped, but the line still
// completes at its CR.
bool AssembleByte(std::string& line, uint8_t byte) {
  if (byte == '\r') return !line.empty();
  if (byte == '\n') return false;
  if (line.size() < MaxStringLength) line.push_back(static_cast<char>(byte));
  return false;
}

// Waits the port's CommandDelay before each send.
void ModemSend(const std::string& text) {
  DelayMs(CurrentPort().CommandDelay);
  PortSend(text);
  PortFlush();
}

void ModemSendFresh(const std::string& text) {
  DelayMs(CurrentPort().CommandDelay);
  DrainUnsolicited();
  PortSend(text);
  PortFlush();
}

bool DataCommandNotTaken(const std::string& line) { return IsOkLine(line); }

void EchoResponse(const std::string& text, uint8_t bracketColour, uint8_t textColour) {
  SetColour(bracketColour);
  ConsoleWrite("[");
  SetColour(textColour);
  ConsoleWrite(text);
  SetColour(bracketColour);
  ConsoleWriteLine("]");
}

// Each pass of the outer loop is one try. attempt counts up each time a new try starts, and the
// fourth start logs and returns Failed, so the command is sent at most three times.
CommandEvent TryCommand(CommandTries& tries) {
  Run& run = TheRun();
  std::string& line = run.state.LastResponse;
  for (;;) {
    if (!tries.sent) {
      if (++tries.attempt > 1) {
        SetColour(ColourEmphasis);
        ConsoleWriteLine("String failed [" + tries.command + "]");
        SetColour(ColourText);
      }
      if (tries.attempt > 3) {
        LogEvent("unable to initialize [" + tries.command + "]");
        return CommandEvent::Failed;
      }
      DrainUnsolicited();
      ModemSend(tries.command + "\r");
      tries.start = SecondsOfDay();
      tries.sent = true;
    }
    bool success = false;
    // Back from a key the try goes on with the byte it was about to read.
    while (!success && (tries.keyTaken || ElapsedSeconds(tries.start, SecondsOfDay()) <= CommandWaitSeconds)) {
      // When resuming, the clock condition above was skipped, and KeyWaiting is not checked again
      // before this pass reads the port.
      if (tries.keyTaken) {
        tries.keyTaken = false;
      } else if (KeyWaiting()) {
        tries.keyTaken = true;
        return CommandEvent::Key;
      }
      uint8_t byte;
      // With nothing received, waits up to PollMs and then checks the clock again.
      if (!PortReceive(byte)) {
        PortWaitForInput(PollMs);
        continue;
      }
      run.modem.lastByte = byte;
      if (!AssembleByte(line, byte)) continue;
      DebugLine("i=[", line);
      EchoResponse(line, ColourText, ColourFrame);
      if (IsOkLine(line)) success = true;
      // Example: sent at second 100, ERROR at 101. start becomes 97, so elapsed is 4 > 3 and the
      // loop ends without success.
      if (IsErrorLine(line)) tries.start -= CommandWaitSeconds;
      line.clear();
    }
    // The try is over. Unless OK came, the next outer pass sends a new try.
    tries.sent = false;
    if (success) return CommandEvent::Ok;
  }
}

// UpdateElapsed runs first, so start holds the current panel seconds.
ResponseWait StartResponseWait() {
  Run& run = TheRun();
  UpdateElapsed();
  ResponseWait wait;
  wait.start = run.panel.ElapsedSeconds;
  run.state.LastResponse.clear();
  return wait;
}

ResponseEvent ReadResponse(ResponseWait& wait) {
  Run& run = TheRun();
  std::string& line = run.state.LastResponse;
  bool complete = false;
  while (!complete) {
    uint8_t byte;
    // The key check comes before each port read. A received byte skips the time checks by
    // continue, so time is checked only while the port is idle or right after resuming.
    if (wait.keyTaken) {
      // Back from a key: the time checks come next, as they would have.
      wait.keyTaken = false;
    } else if (KeyWaiting()) {
      wait.keyTaken = true;
      return ResponseEvent::Key;
    } else if (PortReceive(byte)) {
      run.modem.lastByte = byte;
      complete = AssembleByte(line, byte);
      // A byte above 127 is still added to the line before it is shown.
      if (byte > 127) {
        ShowWildByte(byte);
        if (++wait.wildBytes == WrongSpeedBytes) {
          ConsoleWriteLine("");
          SetColour(ColourWarning);
          ConsoleWriteLine("WARNING: Modem not talking to TARNO at same speed");
          SetColour(ColourText);
          LogEvent("DTE not at the right speed");
        }
      }
      continue;
    } else {
      PortWaitForInput(PollMs);
      UpdateElapsed();
    }
    // The difference wraps to 16 bits, so a counter that passed 65535 still counts right. For
    // example, start 65530 and now 5 give 11.
    uint16_t waited = static_cast<uint16_t>(run.panel.ElapsedSeconds - wait.start);
    // ShortWait is checked first, so a wait with OkWaitSeconds below ResponseTimeout ends as
    // NoResponse.
    if (run.modem.ShortWait && waited > run.config.OkWaitSeconds) return ResponseEvent::NoResponse;
    if (waited > run.state.ResponseTimeout) return ResponseEvent::Timeout;
  }
  EchoResponse(line, ColourText, ColourCaller);
  DebugLine("f=[", line);
  // Only an exact "RING" or "ERROR" counts, and only when the modem's LiveAbort is set. Any other
  // line returns as Line.
  if (run.modem.LiveAbort && IsLiveAbortLine(line)) return ResponseEvent::LiveAbort;
  return ResponseEvent::Line;
}
