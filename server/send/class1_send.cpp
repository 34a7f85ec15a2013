#include "class1_send.h"

#include <unistd.h>

#include "clock.h"
#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "fax_params.h"
#include "hdlc.h"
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

constexpr uint8_t Xoff = 0x13;
constexpr int TcfBytesPerCode = 17;
constexpr int TcfDotEvery = 100;
// The training check waits this long at most for the modem to take data
// again after an XOFF.
constexpr long TcfXoffSeconds = 14;
constexpr int MaxSignalSends = 3;
constexpr int MaxRetakes = 3;
// RTNs one page may have before the call is given up.
constexpr int MaxPageRtns = 3;
constexpr int PollMs = 50;

uint8_t FrameFcf() { return TheRun().call.FrameBuffer[FcfOctet]; }
bool FinalFrame() { return TheRun().call.FrameBuffer[1] == FrameControlFinal; }

void ReadLinesUntil(const char* text) {
  const std::string& line = TheRun().state.LastResponse;
  do ModemResponse();
  while (line != text);
}

// The called station's frames up to its final one (normally NSF, CSI, DIS).
void ReadCapabilities(bool& firstFrameRead) {
  do {
    ReceiveFrame(firstFrameRead);
    firstFrameRead = true;
    switch (FrameFcf()) {
      case static_cast<uint8_t>(Fcf::NSF):
        ConsoleWriteLine("Got a <NSF> frame.");
        LogEvent("nsf frame");
        break;
      case static_cast<uint8_t>(Fcf::CSI): TakeRemoteId(0); break;
      case static_cast<uint8_t>(Fcf::DIS): DecodeSessionParams(false); break;
      default: break;
    }
  } while (!FinalFrame());
}

// The rate of the coming DCS: never above what the command line or the
// modem allowed.
void SettleRate() {
  Run& run = TheRun();
  FaxParams& fax = run.call.fax;
  if (fax.BitRateCode > run.config.MaxSpeedIndex) fax.BitRateCode = run.config.MaxSpeedIndex;
  fax.BitRate = BitRateOf(fax.BitRateCode);
  if (fax.BitRate != fax.LastBitRateLogged) {
    fax.LastBitRateLogged = fax.BitRate;
    LogEvent("new dce [" + NumberToText(fax.BitRate) + "]");
  }
  ShowField(SessionField::Speed, ColourText, SpeedNames[fax.BitRateCode]);
}

// "AT+FTM=" with code, then the modem's CONNECT; an "OK" means the
// command was not taken (see StartFrameTransmit).
void StartHighSpeed(uint8_t code) {
  const std::string command = "AT+FTM=" + NumberToText(code) + "\r";
  const std::string& line = TheRun().state.LastResponse;
  int retakes = 0;
  ModemSendFresh(command);
  for (;;) {
    ModemResponse();
    if (line == "CONNECT") return;
    if (DataCommandNotTaken(line) && retakes++ < MaxRetakes) ModemSendFresh(command);
  }
}

// Waits after an XOFF during the training check until the modem sends anything.
void WaitAfterTcfXoff() {
  ConsoleWrite("{XOFF}");
  const long start = SecondsOfDay();
  uint8_t byte;
  while (!PortReceive(byte) && ElapsedSeconds(start, SecondsOfDay()) <= TcfXoffSeconds) PortWaitForInput(PollMs);
}

// The training check: about 1.36 seconds of zero bytes at the DCS rate.
void SendTrainingCheck() {
  const uint8_t code = TrainingModulation[TheRun().call.fax.BitRateCode];
  StartHighSpeed(code);
  PortSend(static_cast<uint8_t>(0));
  ConsoleWrite("Performing <TCF> training check");
  const int count = code * TcfBytesPerCode;
  for (int i = 1; i <= count; ++i) {
    uint8_t byte;
    if (PortReceive(byte) && byte == Xoff) WaitAfterTcfXoff();
    PortSend(static_cast<uint8_t>(0));
    if (i % TcfDotEvery == 0) ConsoleWrite(".");
  }
  PortSend(Dle);
  PortSend(Etx);
  PortFlush();
  ConsoleWriteLine("");
  ReadLinesUntil("OK");
}

// TSI, DCS and the training check until the remote confirms it with CFR;
// FTT steps the rate down.
void Train() {
  Run& run = TheRun();
  FaxParams& fax = run.call.fax;
  for (;;) {
    SendIdFrame("TSI");
    SettleRate();
    LoadFrame(BuildDcsFrame(fax));
    SendFrame("DCS");
    ModemResponse();
    if (run.state.LastResponse != "OK") {
      const std::string text = "no \"OK\" for <DIS>";
      ConsoleWriteLine(text);
      LogEvent(text);
      Terminate(Errorlevel::CallFailed);
    }
    SendTrainingCheck();
    do ReceiveFrame(true);
    while (!FinalFrame());
    if (FrameFcf() == static_cast<uint8_t>(Fcf::FTT)) {
      ConsoleWriteLine("---> Remote requests RETRAIN.");
      LogEvent("ftt-retraining");
      if (fax.BitRateCode > 0) --fax.BitRateCode;
    }
    if (FrameFcf() == static_cast<uint8_t>(Fcf::CFR)) break;
  }
  LogEvent("transmit train okay");
}

}  // namespace

void Class1SendSession() {
  Run& run = TheRun();
  SendState& job = TheSend();
  CallState& call = run.call;
  bool firstFrameRead = false;
  job.RetrainPending = false;
  job.PageRtns = 0;
  for (;;) {
    if (job.PageCounter == 1 && !call.SessionDone && !firstFrameRead) {
      ReadCapabilities(firstFrameRead);
      Train();
    } else if (job.RetrainPending && !call.SessionDone) {
      // After RTN or RTP: phase B again, TSI, DCS and the training check.
      job.RetrainPending = false;
      Train();
    }
    if (call.SessionDone) {
      AbortSession();
      return;
    }
    BeginPage();
    StartHighSpeed(PageModulation[call.fax.BitRateCode]);
    PortSend(static_cast<uint8_t>(0));
    PortFlush();
    ShowPhase(6);
    if (!SendPageAndSignal(Class1PostPage)) return;
  }
}

namespace {

// RTN: the page came out badly. It goes again after a new training one
// rate lower (as after FTT); a page refused this often ends the call.
void TakeRtn(int kind) {
  Run& run = TheRun();
  SendState& job = TheSend();
  FaxParams& fax = run.call.fax;
  if (kind != 0)
    run.call.SessionDone = false;
  else
    --job.PageCounter;
  ConsoleWriteLine("---> Remote requests RETRAIN, page will be sent again.");
  LogEvent("rtn-retraining [page " + NumberToText(job.PageCounter) + "]");
  if (++job.PageRtns > MaxPageRtns) {
    AbortSession();
    run.state.LastResponse = "remote refused page " + NumberToText(job.PageCounter);
    FailSession(FailGotRtn);
  }
  if (fax.BitRateCode > 0) --fax.BitRateCode;
  if (job.BannerFd >= 0 && job.PageBannerOffset >= 0) ::lseek(job.BannerFd, job.PageBannerOffset, SEEK_SET);
  job.RetrainPending = true;
}

}  // namespace

void Class1PostPage(int kind) {
  Run& run = TheRun();
  SendState& job = TheSend();
  const bool last = kind == 2;
  if (kind != 0) {
    run.call.SessionDone = true;
    StartFrameTransmit();
    ConsoleWriteLine("End of fax document.");
  } else {
    ++job.PageCounter;
    StartFrameTransmit();
    ConsoleWriteLine("Waiting for next page.");
  }
  for (int attempt = 1;; ++attempt) {
    if (attempt > MaxSignalSends) FailSession(FailNoMcf);
    if (attempt > 1) {
      ConsoleWriteLine("No response to signal, resending...");
      LogEvent("no reponse (mps), resending frame");
      ModemCommand("AT");
      StartFrameTransmit();
    }
    LoadFrame(BuildShortFrame(last ? Fcf::EOP : Fcf::MPS));
    SendFrame(last ? "EOP" : "MPS");
    ReadLinesUntil("OK");
    run.modem.ShortWait = true;
    ReceiveFrame(true);
    run.modem.ShortWait = false;
    if (!run.modem.ResponseArrived) continue;
    const uint8_t fcf = FrameFcf();
    if (IsDcn(fcf)) FailSession(FailGotDcn);
    if (fcf == static_cast<uint8_t>(Fcf::RTN)) {
      TakeRtn(kind);
      return;
    }
    job.PageRtns = 0;
    // RTP: the page is in, but the next one needs a new training.
    if (fcf == static_cast<uint8_t>(Fcf::RTP) && !last) {
      LogEvent("rtp-retraining");
      job.RetrainPending = true;
    }
    // MCF, and any other answer, confirms the page.
    return;
  }
}
