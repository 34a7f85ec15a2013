#include "class1_receive.h"

#include "completion.h"
#include "clock.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "fax_params.h"
#include "hdlc.h"
#include "keys.h"
#include "modem.h"
#include "modem_response.h"
#include "page_receive.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "session_params.h"
#include "strings.h"

namespace {

constexpr int MaxIdAttempts = 3;
constexpr int DotEvery = 100;
constexpr int MaxRetakes = 3;
constexpr long TrainingCheckSeconds = 6;  // T2
constexpr long TrainingCheckLimit = 30;   // a 1.5 s training, with room to spare

bool IsConnect(const std::string& line) { return line == "CONNECT" || line == "1"; }
bool IsNoCarrier(const std::string& line) { return line == "NO CARRIER" || line == "3"; }
bool IsCarrierError(const std::string& line) { return line == "+FCERROR" || line == "+F4"; }
// "OK" to "AT+FRM=": the modem was still receiving frames and took the
// command for the end of that; it has not begun to listen for the carrier.
bool CommandNotTaken(const std::string& line) { return IsOkLine(line); }

void WaitForOk() {
  do ModemResponse();
  while (!IsOkLine(TheRun().state.LastResponse));
}

void WaitForNoCarrier() {
  do ModemResponse();
  while (!IsNoCarrier(TheRun().state.LastResponse));
}

// "AT+FRM=" goes out at once, without the command delay: the carrier it
// asks for is already on its way.
void SendReceiveCarrier(uint8_t modulation) {
  std::string& line = TheRun().state.LastResponse;
  line = "AT+FRM=" + NumberToText(modulation) + "\r";
  PortSend(line);
  PortFlush();
}

void SendShortFrame(Fcf fcf, const char* name) {
  StartFrameTransmit();
  LoadFrame(BuildShortFrame(fcf));
  SendFrame(name);
  WaitForOk();
}

// "AT+FRM=" until the modem reports the carrier. A carrier of another kind
// (+FCERROR) asks again as often as it comes; an "OK" that ended a frame
// reception still running only a few times.
void ListenForCarrier(uint8_t modulation, const char* retryText, const char* retryLog) {
  std::string& line = TheRun().state.LastResponse;
  int retakes = 0;
  const long asked = SecondsOfDay();
  SendReceiveCarrier(modulation);
  for (;;) {
    ModemResponse();
    if (IsConnect(line)) return;
    // A modem that keeps reporting another carrier is not asked for ever.
    if (ElapsedSeconds(asked, SecondsOfDay()) > TheRun().state.ResponseTimeout) FailSession(FailTimeout);
    if (IsCarrierError(line)) {
      ConsoleWriteLine(retryText);
      LogEvent(retryLog);
      ModemSend("AT+FRM=" + NumberToText(modulation) + "\r");
    } else if (CommandNotTaken(line) && retakes++ < MaxRetakes) {
      SendReceiveCarrier(modulation);
    }
  }
}

// Phase B: CSI and DIS until the caller answers with a frame. False when
// the caller was taken for a data modem.
bool IdentifyStation() {
  Run& run = TheRun();
  CallState& call = run.call;
  for (int attempt = 1;; ++attempt) {
    if (attempt > MaxIdAttempts) FailSession(FailNoDcs);
    if (attempt > 1) {
      if (call.PagesReceived == 0 && run.config.AssumeDataCaller) {
        ConsoleWriteLine("No response to CSI/DIS sequence, assuming data caller.");
        ModemCommand("AT");
        ModemCommand("ATH0");
        ModemCommand("ATH0");
        ModemSend(run.config.AnswerCommand + "\r");
        call.DataCallerFound = true;
        return false;
      }
      ConsoleWriteLine("No response to CSI/DIS sequence, resending...");
      LogEvent("no reponse (csi/dis), resending frames");
      ModemCommand("AT");
    }
    // The answer's "CONNECT" (the mailer's, in the rear-end start) left the
    // modem sending HDLC flags: the first CSI of a call goes straight out.
    if (call.PagesReceived > 0 || attempt > 1) StartFrameTransmit();
    SendIdFrame("CSI");
    LoadFrame(BuildDisFrame(run.config.DisCapabilityByte));
    SendFrame("DIS");
    ModemResponse();
    std::string& line = run.state.LastResponse;
    if (!IsOkLine(line)) {
      line = "no \"OK\" for <DIS>";
      ConsoleWriteLine(line);
      LogEvent(line);
      Terminate(Errorlevel::CallFailed);
    }
    run.modem.ShortWait = true;
    ReceiveFrame(true);
    run.modem.ShortWait = false;
    if (run.modem.ResponseArrived) return true;
  }
}

// The caller's frames up to its final one; false when it ended the call.
bool ReadCallerFrames() {
  CallState& call = TheRun().call;
  for (int count = 1;; ++count) {
    if (count > 1) ReceiveFrame(true);
    uint8_t fcf = call.FrameBuffer[FcfOctet];
    if (IsDcn(fcf)) {
      LogEvent("dcn frame");
      call.SessionDone = true;
      return false;
    }
    if (fcf == static_cast<uint8_t>(Fcf::NSF)) {
      LogEvent("nsf frame???");
    } else if (fcf == static_cast<uint8_t>(Fcf::TSI)) {
      LogEvent("tsi frame");
      TakeRemoteId(0);
    } else if (fcf == static_cast<uint8_t>(Fcf::DCS)) {
      LogEvent("dcs frame");
      DecodeSessionParams(true);
    }
    if (call.FrameBuffer[1] == FrameControlFinal) return true;
  }
}

// The training check: counts what arrives on the training carrier and
// accepts it whatever the count.
void CheckTraining() {
  Run& run = TheRun();
  CallState& call = run.call;
  std::string& line = run.state.LastResponse;
  ConsoleWriteLine("Waiting to train.");
  // The training check follows the DCS after 75 ms: any pause here makes
  // the modem start listening in the middle of its training, and the
  // caller has to send DCS and training again (or gives up). So the
  // training command always goes out at once; /DW, which asked for that,
  // is still accepted and shown.
  if (run.config.NoTrainDelay) ConsoleWriteLine("/DW");
  ListenForCarrier(TrainingModulation[call.fax.BitRateCode],
                   "Fax devices not syncronized, attempting to re-handshake...", "+fcerror!! (train)");
  ConsoleWrite("Checking line quality.");
  call.FrameLength = 0;
  call.FrameBuffer[0] = call.FrameBuffer[1] = 0;
  uint16_t total = 0, bad = 0;
  int escCount = 0;
  bool slot = false, connectLineEnd = false;
  // The check ends with DLE ETX; a line that goes quiet before it, or a
  // carrier that never ends, fails the call after T2.
  const long began = SecondsOfDay();
  long lastByte = began;
  for (;;) {
    uint8_t byte;
    long now = SecondsOfDay();
    if (ElapsedSeconds(lastByte, now) > TrainingCheckSeconds || ElapsedSeconds(began, now) > TrainingCheckLimit) {
      ConsoleWriteLine("");
      LogEvent("training check without end [" + NumberToText(total) + "]");
      run.state.ResponseTimeout = TrainingCheckSeconds;
      FailSession(FailTimeout);
    }
    if (!PortReceive(byte)) {
      if (KeyWaiting()) ConfirmAbortKey(escCount);
      PortWaitForInput(50);
      continue;
    }
    lastByte = SecondsOfDay();
    // The line feed of the "CONNECT" line is not part of the training.
    if (total == 0 && byte == '\n' && !connectLineEnd) {
      connectLineEnd = true;
      continue;
    }
    ++total;
    if (total % DotEvery == 0) ConsoleWrite(".");
    if (byte != 0) {
      ++bad;
      call.FrameBuffer[slot ? 1 : 0] = byte;
      slot = !slot;
      uint8_t a = call.FrameBuffer[0], b = call.FrameBuffer[1];
      if ((a == Dle && b == Etx) || (a == Etx && b == Dle)) break;
    }
  }
  bad = static_cast<uint16_t>(bad - 2);
  ConsoleWriteLine("");
  std::string figures = "[" + NumberToText(bad) + "/" + NumberToText(total) + "] bad/total";
  ConsoleWriteLine("Line quality report: " + figures);
  line = "train quality=" + figures;
  if (run.config.DebugLog) DebugEvent(line);
  LogEvent(line);
  WaitForNoCarrier();
  LogEvent("receive train okay");
  SendShortFrame(Fcf::CFR, "CFR");
}

void ReceivePage() {
  CallState& call = TheRun().call;
  ShowPhase(5);
  ListenForCarrier(PageModulation[call.fax.BitRateCode], "--> FAKE-RETRAIN", "+fcerror!! (image)");
  StartReceivedPage();
  ReceivePageData();
}

void PostPage() {
  CallState& call = TheRun().call;
  WaitForNoCarrier();
  ConsoleWriteLine("Page data received.");
  ReceiveFrame(true);
  switch (static_cast<Fcf>(call.FrameBuffer[FcfOctet])) {
    case Fcf::MPS:
      ConsoleWriteLine("Waiting for next page.");
      LogEvent("mps frame");
      call.SessionDone = false;
      call.NewDocument = false;
      break;
    case Fcf::EOP:
      ConsoleWriteLine("End of fax document.");
      LogEvent("eop frame");
      call.DocumentComplete = true;
      call.NewDocument = false;
      break;
    case Fcf::EOM:
      ConsoleWriteLine("<<< NOTE: NEW DOCUMENT FOLLOWS >>>");
      LogEvent("eom/multidocument frame");
      call.SessionDone = false;
      call.NewDocument = true;
      break;
    default: break;
  }
  SendShortFrame(Fcf::MCF, "MCF");
  if (call.DocumentComplete) call.SessionDone = true;
}

}  // namespace

void Class1PageExchange() {
  CallState& call = TheRun().call;
  if (call.PagesReceived == 0 || call.NewDocument) {
    if (!IdentifyStation()) return;
    if (!ReadCallerFrames()) return;
    CheckTraining();
  }
  ReceivePage();
  if (call.SessionDone) return;  // the line went idle during the page
  PostPage();
}
