/*
 * Ends the run along several paths that share one tail: the received-pages step runs once, the
 * logs are closed (in host mode, once the loop has begun, the statistics are saved), and the
 * process ends through the run's processExit hook, the screen shutdown and std::exit. Terminate
 * also resets the modem first when one was in use outside init mode. IoFailure drops a failing
 * log, reports on the console whatever the quiet level, and ends with the file-error codes.
 */
#include "exits.h"

#include <cstdlib>
#include <cstring>

#include "console.h"
#include "errorlevels.h"
#include "host_record.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

[[noreturn]] void EndProcess(int code) {
  // The exit status holds one byte, so only the low eight bits are passed on: 256 would end the
  // process as 0. If the optional hook returns, the screen shutdown and exit still follow.
  if (auto processExit = TheRun().steps.processExit) processExit(code & 0xFF);
  ScreenShutdown();
  std::exit(code & 0xFF);
}

}  // namespace

void KeepReceivedPagesOnce() {
  RunSteps& steps = TheRun().steps;
  if (void (*keep)() = steps.keepReceivedPages) {
    // The step is cleared before it runs, so a failure inside it that ends the run through these
    // paths skips it the second time.
    steps.keepReceivedPages = nullptr;
    keep();
  }
}

void Terminate(int code) {
  Run& run = TheRun();
  KeepReceivedPagesOnce();
  if (run.state.RunMode != InitMode && run.state.ModemInUse) {
    // Cleared first: a modem failure inside the reset ends the run through here again.
    run.state.ModemInUse = false;
    if (run.steps.resetModem) run.steps.resetModem();
  }
  ExitWithErrorlevel(code);
}

void ExitWithErrorlevel(int code) {
  KeepReceivedPagesOnce();
  CloseLogs();
  // Code 0 prints nothing, and ConsoleWriteLine obeys the quiet level, whereas IoFailure prints
  // its code at every level.
  if (code != 0) ConsoleWriteLine("Exit Errorlevel [" + NumberToText(code & 0xFF) + "]");
  EndProcess(code);
}

void CloseLogs() {
  LogState& logs = TheRun().logs;
  if (logs.activity) std::fclose(logs.activity);
  if (logs.debug) std::fclose(logs.debug);
  logs.activity = nullptr;
  logs.debug = nullptr;
  // This goes only by RunMode and statisticsKept; the closed logs play no part, so the save
  // happens even when the logs were never opened.
  if (TheRun().state.RunMode == HostMode && TheRun().host.statisticsKept) SaveStatisticsQuietly();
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
  // The failing log is already closed, so this event reaches only the other log when that one is
  // still open.
  LogEvent(std::string(writing ? "error writing file [" : "error reading file [") + fileName + "] [" +
           std::strerror(error) + "]");
  KeepReceivedPagesOnce();
  int code = writing ? Errorlevel::FileWrite : Errorlevel::FileRead;
  // Closing comes after the event was logged, so the surviving log records the error before it is
  // closed.
  CloseLogs();
  ConsoleWriteLineAlways("Exit Errorlevel [" + NumberToText(code) + "]");
  EndProcess(code);
}
