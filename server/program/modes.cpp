#include "modes.h"

#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "modem_link.h"
#include "panel.h"
#include "receive_session.h"
#include "run.h"
#include "serial_port.h"
#include "strings.h"

void RearEndStart() {
  Run& run = TheRun();
  LogPlain("");
  LogEvent("rear-ended " + run.state.params[0]);
  SessionPanel();
  // An Fn port is a serial device like any other here: its rate is read,
  // and set back at the end of the run.
  if (run.config.DteRate == 0) run.config.DteRate = static_cast<int32_t>(PortGetRate());
  SetLinkSpeed(run.config.DteRate);
  if (run.config.DteRate < 1) {
    ConsoleWriteLine("Cannot determine link speed.");
    LogEvent("unable to detect port dte");
    Terminate(Errorlevel::CallFailed);
  }
  ConsoleWriteLine("Link currently established at " + NumberToText(run.config.DteRate) + " bps.");
  run.state.ModemInUse = true;
  ShowPhase(3);
  ReceiveSession();
  // A Class 1 caller that never answered as a fax machine: the mailer that
  // started this run answers for data callers, so the call ends here as a
  // failed fax call.
  LogEvent("software data detect");
  Terminate(Errorlevel::CallFailed);
}

