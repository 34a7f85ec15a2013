/*
 * Brings the modem into and out of fax use. InitModem fixes the DTE rate, then sends either the
 * one silent-answer command or the first InitCount init strings; any refusal hangs up and ends the
 * run, and an InitMode run ends after success. Disconnect drops DTR and waits for the carrier to
 * go, ending the run if it stays up. ResetModemForExit puts the modem on-hook, back to Class 0 and
 * the DTE rate, then sends the reset command.
 */
#include "modem_setup.h"

#include <string>
#include <vector>

#include "clock.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "modem_link.h"
#include "modem_response.h"
#include "panel.h"
#include "run.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr int FaxRate = 19200;
constexpr int CarrierWaitSeconds = 3;

}  // namespace

void InitModem() {
  Run& run = TheRun();
  // Without an SP directive the port's own rate is the DTE rate, as at the
  // start of a rear-end run; a rate of 0 cannot be set.
  if (run.config.DteRate == 0) run.config.DteRate = static_cast<int32_t>(PortGetRate());
  SetLinkSpeed(run.config.DteRate);
  run.state.ModemInUse = true;
  ConsoleWriteLine("Initializing modem.");
  std::vector<std::string> commands;
  if (run.config.SilentAnswer)
    commands.push_back("ATS0=9+FAA=2");
  else
    commands.assign(run.config.InitStrings.begin(), run.config.InitStrings.begin() + run.config.InitCount);
  for (const std::string& command : commands) {
    run.modem.LastCommandOk = ModemCommand(command);
    if (!run.modem.LastCommandOk) {
      ConsoleWriteLine("Modem failed to initialize properly.");
      LogEvent("cannot initialize host mode");
      // The hang-up sends no ATH0Z, only the DTR toggles.
      Disconnect(false);
      Terminate(Errorlevel::CallFailed);
    }
  }
  ConsoleWriteLine("Modem initialized successfully.");
  if (run.state.RunMode == InitMode) Terminate(Errorlevel::Ended);
}

void BusyOut() {
  Run& run = TheRun();
  ConsoleWriteLine("Busying out phone line.");
  run.modem.LastCommandOk = ModemCommand(run.config.BusyCommand);
  // ModemInUse is cleared whether or not the busy command succeeded; its result is kept only in
  // LastCommandOk.
  run.state.ModemInUse = false;
}

void Disconnect(bool resetModem) {
  Run& run = TheRun();
  long start = SecondsOfDay();
  ConsoleWriteLine("Disconnecting.");
  ToggleDtr();
  if (resetModem && run.config.SwitchDteForFax) {
    // The modem gets ATH0Z at 19200 unless in ZyXEL mode, where the current link speed stays.
    if (!run.config.ZyxelMode) SetLinkSpeed(FaxRate);
    run.modem.LastCommandOk = ModemCommand("ATH0Z");
  }
  ToggleDtr();
  // The wait ends when the carrier drops or more than CarrierWaitSeconds have elapsed; with whole
  // seconds, as in 0 to 3 then 4, it runs until the count reaches 4.
  while (PortCarrier() && ElapsedSeconds(start, SecondsOfDay()) <= CarrierWaitSeconds) {
    UpdateElapsed();
  }
  // DTR is raised again before the carrier check, so it is up even when the run then ends.
  PortDtr(true);
  if (PortCarrier()) {
    ConsoleWriteLine("Modem refuses to drop carrier, may require manual reset.");
    LogEvent("cannot drop carrier");
    Terminate(Errorlevel::CallFailed);
  }
}

void ResetModemForExit() {
  Run& run = TheRun();
  ConsoleWriteLine("Terminating communications.");
  ModemCommand("ATH0");
  ModemCommand("AT+FCLASS=0");
  SetLinkSpeed(run.config.DteRate);
  // With a DTE rate of 19200 the message is skipped.
  if (run.config.DteRate != FaxRate)
    ConsoleWriteLine("Link speed has returned to " + NumberToText(run.config.DteRate) + " for data operation.");
  bool ok = ModemCommand(run.config.SilentAnswer ? "ATH0M0S0=0+FAA=0" : run.config.ResetCommand);
  // Unlike InitModem, a failed reset is only reported and logged; the run goes on.
  if (!ok) {
    ConsoleWriteLine("Unable to terminate communications.");
    LogEvent("cannot terminate communications");
  }
}
