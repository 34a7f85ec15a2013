/*
 * Runs a connected send call. SendSession resets the per-session counters and hands over to the
 * Class 1 or Class 2 path; each page then goes through SendPageAndSignal, which streams it, waits
 * for the modem's verdict and calls the path's post-page step.
 */
#include "send_session.h"

#include "call_end.h"
#include "class1_send.h"
#include "class2_send.h"
#include "console.h"
#include "modem_response.h"
#include "page_send.h"
#include "panel.h"
#include "run.h"
#include "send_job.h"

void SendSession() {
  Run& run = TheRun();
  SendState& job = TheSend();
  CallState& call = run.call;
  ResetElapsed();
  job.PageCounter = 1;
  job.BytePosition = 0;
  job.FeedbackText.clear();
  call.scan.TotalLines = 0;
  if (run.config.Class1)
    Class1SendSession();
  else
    Class2SendSession();
}

bool SendPageAndSignal(void (*postPage)(int kind)) {
  SendPage();
  // A given-up page skips the verdict wait.
  if (TheSend().GiveUp || !AwaitPageResult()) return false;
  postPage(LastPage() ? 2 : 0);
  return true;
}

bool AwaitPageResult() {
  Run& run = TheRun();
  const std::string& line = run.state.LastResponse;
  for (;;) {
    ModemResponse();
    if (CallTermination(line)) {
      if (run.call.HangupStatus != 0 || !LastPage()) {
        ConsoleWriteLine("Failure to receive OK for sent page.");
        LogEvent("no ok EOP");
        return false;
      }
      return true;
    }
    // A line starting "+FHS" is accepted like "OK".
    if (line == "OK" || line.starts_with("+FHS")) return true;
  }
}
