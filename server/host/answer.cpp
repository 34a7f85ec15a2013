/*
 * Answers an incoming call in host mode and sends it down the fax or data path. AnswerCall reads
 * one modem line at a time into LastResponse, counts rings until it answers, gathers caller-ID
 * lines and takes a rate from a CARRIER line. A fax response starts ReceiveSession; if that
 * returns, the caller was a data modem and Treat300 makes the next bare CONNECT count as data. A
 * CONNECT not taken for fax goes to DataCaller, and failures end the run.
 */
#include "answer.h"

#include <algorithm>

#include "call_end.h"
#include "clock.h"
#include "console.h"
#include "data_caller.h"
#include "errorlevels.h"
#include "exits.h"
#include "host_mode.h"
#include "modem.h"
#include "modem_response.h"
#include "panel.h"
#include "receive_session.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

constexpr uint16_t AnswerResponseTimeout = 120;
constexpr uint8_t SilentRings = 99;  // the modem answers by itself
constexpr std::size_t CallerIdLength = 40;
constexpr const char* FaxConnectKeyword = "+FCO";

bool Begins(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

bool IsFaxResponse(const std::string& line) {
  return line == "33" || line == "1" || line == "CONNECT" || line.find("FAX") != std::string::npos ||
         Begins(line, FaxConnectKeyword);
}

// A caller-ID line: a name, a blank, "=", a blank and the value.
bool IsCallerIdLine(const std::string& line) { return line.size() > 6 && line[5] == '='; }

// The caller ID gathered so far is shown on every ring. Answering waits for the configured ring:
// with RingsToAnswer 2, the first ring prints "Ring 1 out of 2" and the second sends
// AnswerCommand.
void Ring(int& rings, uint8_t ringsToAnswer) {
  Run& run = TheRun();
  const std::string callerId = TrimRight(run.call.CallerId);
  if (!callerId.empty()) {
    LogEvent("caller id [" + callerId + "]");
    WriteAt(3, 12, ColourEmphasis, "[ " + callerId + " ]");
  }
  ++rings;
  if (rings < ringsToAnswer) {
    ConsoleWriteLine("-> Ring " + NumberToText(rings) + " out of " + NumberToText(ringsToAnswer));
    return;
  }
  run.panel.ElapsedSeconds = 0;
  LogEvent("answering phone");
  // In silent-answer mode the modem answers by itself, so no command is sent.
  if (!run.config.SilentAnswer) ModemSend(run.config.AnswerCommand + "\r");
}

void FaxCall() {
  Run& run = TheRun();
  ShowPhase(3);
  run.modem.LiveAbort = true;
  // Silent mode counted the call when AnswerCall began; taking it back here leaves only non-fax
  // calls in the count.
  if (run.config.SilentAnswer) --TheHost().record.calls;
  LogEvent("fax inbound");
  ReceiveSession();
  // Back here only when the caller proved to be a data modem; the modem
  // answers again and its next bare CONNECT means data.
  LogEvent("software data detect");
  run.config.Treat300 = true;
}

void TakeCallerId(const std::string& line) {
  // The value starts after name, blank, "=" and blank. Its inner blanks become underscores, and
  // each value is appended with a trailing blank, the whole cut to 40 characters.
  std::string value = TrimRight(line.substr(7));
  std::replace(value.begin(), value.end(), ' ', '_');
  std::string& text = TheRun().call.CallerId;
  text = CutTo(text + value + " ", CallerIdLength);
}

}  // namespace

void AnswerCall() {
  Run& run = TheRun();
  Config& config = run.config;
  std::string& line = run.state.LastResponse;
  SessionPanel();
  ShowPhase(1);
  ResetElapsed();
  LogPlain("");
  // The data rate comes from this call's CARRIER or CONNECT line only.
  run.call.fax.BitRate = 0;

  int rings = 0;
  uint8_t ringsToAnswer = config.RingsToAnswer;
  if (config.SilentAnswer) {
    ++TheHost().record.calls;
    ConsoleWriteLine("Supra Silent Answer Mode.");
    ringsToAnswer = SilentRings;
  }
  run.state.ResponseTimeout = AnswerResponseTimeout;

  for (;;) {
    ModemResponse();
    // This rewrite must come before the checks below: a bare CONNECT matches IsFaxResponse, while
    // "CONNECT 300" reaches DataCaller, whose rate parse reads "300".
    if (line == "CONNECT" && config.Treat300) line = "CONNECT 300";
    if (CallTermination(line)) {
      ConsoleWriteLine("Unable to establish connection.");
      Terminate(Errorlevel::CallFailed);
    }
    if (line == "NO CARRIER" && config.Class1) {
      ConsoleWriteLine("Data connection failed.");
      LogEvent("no carrier");
      Terminate(Errorlevel::CallFailed);
    }
    if (Begins(line, "RING") || line == "2") {
      Ring(rings, ringsToAnswer);
    } else if (IsFaxResponse(line)) {
      FaxCall();
    } else if (Begins(line, "CONNECT")) {
      DataCaller();
    } else if (line == "DATA") {
      if (config.ResumeAfterConnect) {
        ConsoleWriteLine("Taking modem out of command mode.");
        ModemSend("ATO\r");
      }
    } else if (IsCallerIdLine(line)) {
      TakeCallerId(line);
    } else if (Begins(line, "CARRIER")) {
      // The rate follows "CARRIER ", so "CARRIER 9600" gives 9600; DataCaller keeps a nonzero rate
      // found here.
      run.call.fax.BitRate = static_cast<uint16_t>(TextToNumber(line.size() > 8 ? line.substr(8) : ""));
    } else if (line != config.AnswerCommand) {
      LogEvent("extra id [" + line + "]");
    }
  }
}
