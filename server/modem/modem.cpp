#include "modem.h"

#include "clock.h"
#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "keys.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr int CommandWaitSeconds = 3;
constexpr int WrongSpeedBytes = 15;
// Longest sleep of a wait loop between checks; input and keys end it early.
constexpr int PollMs = 50;

void DebugLine(const char* tag, const std::string& line) {
  if (TheRun().config.DebugLog) DebugEvent(std::string(tag) + line + "]");
}

// Drains lines the modem sent on its own before a command (a late RING).
void DrainUnsolicited() {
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

void ShowWildByte(uint8_t byte) {
  SetColour(ColourWarning);
  ConsoleWrite(std::string(1, static_cast<char>(byte)));
  SetColour(ColourText);
}

}  // namespace

bool IsOkLine(const std::string& line) { return line == "OK" || line == "0"; }
bool IsErrorLine(const std::string& line) { return line == "ERROR" || line == "4"; }
bool IsLiveAbortLine(const std::string& line) { return line == "RING" || line == "ERROR"; }

bool AssembleByte(std::string& line, uint8_t byte) {
  if (byte == '\r') return !line.empty();
  if (byte == '\n') return false;
  if (line.size() < MaxStringLength) line.push_back(static_cast<char>(byte));
  return false;
}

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

bool ModemCommand(const std::string& command) {
  Run& run = TheRun();
  std::string& line = run.state.LastResponse;
  int escCount = 0;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      SetColour(ColourEmphasis);
      ConsoleWriteLine("String failed [" + command + "]");
      SetColour(ColourText);
    }
    if (attempt > 3) {
      LogEvent("unable to initialize [" + command + "]");
      return false;
    }
    DrainUnsolicited();
    ModemSend(command + "\r");
    long start = SecondsOfDay();
    bool success = false;
    while (!success && ElapsedSeconds(start, SecondsOfDay()) <= CommandWaitSeconds) {
      if (KeyWaiting()) ConfirmAbortKey(escCount);
      uint8_t byte;
      if (!PortReceive(byte)) {
        PortWaitForInput(PollMs);
        continue;
      }
      run.modem.lastByte = byte;
      if (!AssembleByte(line, byte)) continue;
      DebugLine("i=[", line);
      EchoResponse(line, ColourText, ColourFrame);
      if (IsOkLine(line)) success = true;
      if (IsErrorLine(line)) start -= CommandWaitSeconds;
      line.clear();
    }
    if (success) return true;
  }
}

void ModemResponse() {
  Run& run = TheRun();
  std::string& line = run.state.LastResponse;
  run.state.UserInterrupted = false;
  UpdateElapsed();
  const uint16_t start = run.panel.ElapsedSeconds;
  line.clear();
  int wild = 0;
  bool complete = false;
  while (!complete) {
    uint8_t byte;
    if (KeyWaiting()) {
      UserEscapeKey();
    } else if (PortReceive(byte)) {
      run.modem.lastByte = byte;
      complete = AssembleByte(line, byte);
      if (byte > 127) {
        ShowWildByte(byte);
        if (++wild == WrongSpeedBytes) {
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
    uint16_t waited = static_cast<uint16_t>(run.panel.ElapsedSeconds - start);
    if (run.modem.ShortWait && waited > run.config.OkWaitSeconds) {
      run.modem.ResponseArrived = false;
      return;
    }
    if (waited > run.state.ResponseTimeout) FailSession(FailTimeout);
  }
  EchoResponse(line, ColourText, ColourCaller);
  DebugLine("f=[", line);
  auto begins = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
  if (begins("+FTSI") || begins("+FCSI"))
    TakeRemoteId(6);
  else if (begins("+FTI") || begins("+FCI"))
    TakeRemoteId(5);
  if (run.modem.LiveAbort && IsLiveAbortLine(line)) {
    LogEvent("live abort [" + line + "]");
    SetColour(ColourBanner);
    ConsoleWrite(" <<< Live abort >>> ");
    SetColour(ColourText);
    ConsoleWriteLine("");
    Terminate(Errorlevel::CallFailed);
  }
}
