#include "class2_send.h"

#include <cerrno>

#include "call_end.h"
#include "clock.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "fax_params.h"
#include "modem.h"
#include "modem_response.h"
#include "page_send.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "send_job.h"
#include "send_session.h"
#include "serial_port.h"
#include "session_params.h"
#include "strings.h"

namespace {

constexpr uint8_t Xon = 0x11;
constexpr long InitialXonSeconds = 4;
constexpr int PollMs = 50;

// The modem's spelling of the capability and identity commands.
struct Dialect {
  const char* identity;
  const char* capabilities;
};
constexpr Dialect Class2Dialect = {"AT+FLID=", "AT+FDCC="};
constexpr Dialect Class20Dialect = {"AT+FLI=", "AT+FCC="};

const Dialect& CurrentDialect() { return TheRun().config.Class20 ? Class20Dialect : Class2Dialect; }

// VR,BR,WD,LN,DF,EC,BF,ST for this file and rate.
std::string CapabilityText() {
  const Run& run = TheRun();
  uint16_t flags = run.call.fax.ImageFlags;
  return NumberToText(flags & ImageFine) + "," + NumberToText(run.config.MaxSpeedIndex) + ",0,2," +
         NumberToText((flags & ImageTwoDim) ? 1 : 0) + ",0,0,0";
}

// The remote's capabilities before a page (in Class 2 also the answer to
// the previous "AT+FET="); false when the call ended on the way.
bool CapabilityWait() {
  Run& run = TheRun();
  const std::string& line = run.state.LastResponse;
  for (;;) {
    ModemResponse();
    if (line.starts_with("+FDIS") || line.starts_with("+FIS")) {
      DecodeSessionParams(false);
      if (!run.config.Class20) return true;
      continue;
    }
    if (CallTermination(line) && run.call.HangupStatus != 0) {
      ConsoleWriteLine("Failure to receive +FDIS/OK for TCF send.");
      LogEvent("no ok BOP");
      return false;
    }
    if (line == "OK") return true;
  }
}

// "AT+FDT" until the modem says CONNECT; false when the call ended instead.
bool StartPageTransfer() {
  Run& run = TheRun();
  const std::string& line = run.state.LastResponse;
  ModemSend("AT+FDT\r");
  for (;;) {
    ModemResponse();
    if (line.find("CONNECT") != std::string::npos) return true;
    if (line.starts_with("+FDCS") || line.starts_with("+FCS")) {
      DecodeSessionParams(false);
    } else if (CallTermination(line)) {
      ConsoleWriteLine("Failure to receive CONNECT for TCF send.");
      LogEvent("no connect BOP");
      return false;
    }
  }
}

// A Class 2 modem says with XON when it takes page data.
bool AwaitInitialXon() {
  ConsoleWrite("{XON?}\r");
  const long start = SecondsOfDay();
  for (;;) {
    uint8_t byte;
    if (PortReceive(byte)) {
      if (byte == Xon) return true;
      continue;
    }
    if (ElapsedSeconds(start, SecondsOfDay()) > InitialXonSeconds) {
      LogEvent("initial xon not received");
      return false;
    }
    PortWaitForInput(PollMs);
  }
}

}  // namespace

void SetSendCapabilities() {
  Run& run = TheRun();
  Config& config = run.config;
  if (!config.Class1) {
    ShowPhase(2);
    const Dialect& dialect = CurrentDialect();
    ModemCommand(std::string(dialect.identity) + "\"" + config.StationId + "\"");
    // That firmware numbers the bit rates the other way round; a rate that
    // was never set stays unset.
    if (config.UsrFirmware && config.MaxSpeedIndex < SpeedCount)
      config.MaxSpeedIndex = static_cast<uint8_t>(SpeedCount - 1 - config.MaxSpeedIndex);
    if (config.Class20) ModemCommand("AT+FNR=1,1,1,1");
    if (!ModemCommand(std::string(dialect.capabilities) + CapabilityText())) {
      ConsoleWriteLine("Modem not accepting DCE capability parameters.");
      LogEvent("not accepting cap param");
      Terminate(Errorlevel::CallFailed);
    }
  }
  ShowPhase(3);
  ShowField(SessionField::PageNumber, ColourText, RepeatChar(' ', 22));
  ShowField(SessionField::BinarySize, ColourText, RepeatChar(' ', 22));
  if (int error = OpenFaxFile(); error != 0) IoFailure(TheSend().FileName, error, false);
}

void Class2SendSession() {
  Run& run = TheRun();
  SendState& job = TheSend();
  CallState& call = run.call;
  for (;;) {
    if (!run.config.Class20 || (job.PageCounter == 1 && !call.SessionDone)) {
      if (!CapabilityWait()) return;
    }
    if (call.SessionDone) return;
    BeginPage();
    if (!StartPageTransfer()) return;
    ShowPhase(6);
    CurrentPort().TransferMode = true;
    if (!run.config.Class20 && !AwaitInitialXon()) return;
    if (!SendPageAndSignal(Class2PostPage)) return;
  }
}

void Class2PostPage(int kind) {
  Run& run = TheRun();
  if (kind != 0) {
    run.call.SessionDone = true;
    ConsoleWriteLine("End of fax document.");
  } else {
    ++TheSend().PageCounter;
    ConsoleWriteLine("Waiting for next page.");
  }
  if (run.config.Class20) return;  // the end of the data carried the signal
  if (run.config.MultiDocument) {
    ConsoleWriteLine("Sending multi-document command.  Use only to debug!");
    kind = 1;
  }
  ModemSend("AT+FET=" + NumberToText(kind) + "\r");
}
