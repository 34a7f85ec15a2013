#include "exits.h"

#include <cstdlib>
#include <cstring>

#include "console.h"
#include "errorlevels.h"
#include "modem_setup.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

ProcessExit processExit = nullptr;

[[noreturn]] void EndProcess(int code) {
  if (processExit) processExit(code & 0xFF);
  ScreenShutdown();
  std::exit(code & 0xFF);
}

}  // namespace

ExitHooks& TheExitHooks() {
  static ExitHooks hooks;
  return hooks;
}

void SetProcessExit(ProcessExit handler) { processExit = handler; }

void KeepReceivedPagesOnce() {
  ExitHooks& hooks = TheExitHooks();
  if (void (*keep)() = hooks.keepReceivedPages) {
    hooks.keepReceivedPages = nullptr;
    keep();
  }
}

void Terminate(int code) {
  Run& run = TheRun();
  KeepReceivedPagesOnce();
  if (run.state.RunMode != InitMode && run.state.ModemInUse) {
    // Cleared first: a modem failure inside the reset ends the run through here again.
    run.state.ModemInUse = false;
    ResetModemForExit();
  }
  ExitWithErrorlevel(code);
}

void ExitWithErrorlevel(int code) {
  KeepReceivedPagesOnce();
  CloseLogs();
  if (code != 0) ConsoleWriteLine("Exit Errorlevel [" + NumberToText(code & 0xFF) + "]");
  EndProcess(code);
}

void CloseLogs() {
  LogState& logs = TheRun().logs;
  if (logs.activity) std::fclose(logs.activity);
  if (logs.debug) std::fclose(logs.debug);
  logs.activity = nullptr;
  logs.debug = nullptr;
  if (TheRun().state.RunMode == HostMode && TheExitHooks().saveStatistics) TheExitHooks().saveStatistics();
}

void ImmediateStop() {
  KeepReceivedPagesOnce();
  CloseLogs();
  EndProcess(Errorlevel::Ended);
}

void IoFailure(const std::string& fileName, int error, bool writing) {
  LogState& logs = TheRun().logs;
  // The failing file may be a log: drop it before anything writes there again.
  if (fileName == logs.activityName && logs.activity) {
    std::fclose(logs.activity);
    logs.activity = nullptr;
  }
  if (fileName == logs.debugName && logs.debug) {
    std::fclose(logs.debug);
    logs.debug = nullptr;
  }
  ConsoleWriteLineAlways(std::string(writing ? "Error writing file [" : "Error reading file [") + fileName +
                         "]: " + std::strerror(error));
  LogEvent(std::string(writing ? "error writing file [" : "error reading file [") + fileName + "] [" +
           std::strerror(error) + "]");
  KeepReceivedPagesOnce();
  int code = writing ? Errorlevel::FileWrite : Errorlevel::FileRead;
  CloseLogs();
  ConsoleWriteLineAlways("Exit Errorlevel [" + NumberToText(code) + "]");
  EndProcess(code);
}
