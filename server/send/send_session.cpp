#include "send_session.h"

#include "class1_send.h"
#include "class2_send.h"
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
  if (TheSend().GiveUp || !AwaitPageResult()) return false;
  postPage(LastPage() ? 2 : 0);
  return true;
}
