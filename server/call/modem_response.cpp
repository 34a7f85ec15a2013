/*
 * Turns what a modem wait reports into the run's response. ModemCommand keeps calling TryCommand
 * until it reports success or failure, passing keys to ConfirmAbortKey with one escCount per
 * command. ModemResponse reads until a line, no response, a time-out or a live abort, sending keys
 * to UserEscapeKey meanwhile.
 */
#include "modem_response.h"

#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "keys.h"
#include "modem.h"
#include "run.h"

bool ModemCommand(const std::string& command) {
  CommandTries tries{command};
  int escCount = 0;
  for (;;) {
    switch (TryCommand(tries)) {
      case CommandEvent::Ok: return true;
      case CommandEvent::Failed: return false;
      case CommandEvent::Key: ConfirmAbortKey(escCount); break;
    }
  }
}

void ModemResponse() {
  Run& run = TheRun();
  std::string& line = run.state.LastResponse;
  // Cleared for each response, so a Space counts only during the wait it arrived in.
  run.state.UserInterrupted = false;
  ResponseWait wait = StartResponseWait();
  for (;;) {
    switch (ReadResponse(wait)) {
      case ResponseEvent::Key:
        UserEscapeKey();
        continue;
      case ResponseEvent::NoResponse:
        // Only in this case is ResponseArrived cleared, and no line is read.
        run.modem.ResponseArrived = false;
        return;
      case ResponseEvent::Timeout:
        FailSession(FailTimeout);
      case ResponseEvent::LiveAbort:
        LogEvent("live abort [" + line + "]");
        SetColour(ColourBanner);
        ConsoleWrite(" <<< Live abort >>> ");
        SetColour(ColourText);
        ConsoleWriteLine("");
        Terminate(Errorlevel::CallFailed);
      case ResponseEvent::Line: {
        // skip covers the prefix and the one character after it: "+FTSI" or "+FCSI" is five
        // characters plus one gives 6, "+FTI" or "+FCI" is four plus one gives 5.
        if (line.starts_with("+FTSI") || line.starts_with("+FCSI"))
          TakeRemoteId(6);
        else if (line.starts_with("+FTI") || line.starts_with("+FCI"))
          TakeRemoteId(5);
        return;
      }
    }
  }
}
