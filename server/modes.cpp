#include "modes.h"

#include "console.h"
#include "exits.h"
#include "run.h"
#include "strings.h"

namespace {
// A job whose machinery is not in this build yet ends the run cleanly.
[[noreturn]] void NotAvailable() {
  const auto& params = TheRun().state.params;
  ConsoleWriteLine("Run mode [" + UpperCase(params.empty() ? "" : params[0]) + "] is not available yet.");
  Terminate(0);
}
}  // namespace

void RearEndStart() {
  LogPlain("");
  LogEvent("rear-ended " + TheRun().state.params[0]);
  NotAvailable();
}
void SendStart() { NotAvailable(); }
void HostLoop() { NotAvailable(); }
