/*
 * Receives one fax call after the modem has answered. It takes the modem class from the line the
 * answering code handed over, or reads responses until one shows, sets the DTE rate and, for Class
 * 2 and 2.0, waits for the modem's OK. It then creates the fax file and calls PageExchange until
 * SessionDone is set, updating the file after each page. PageExchange clears SessionDone and hands
 * each step to the Class 1 code, the modem's own fax mode or the Class 2/2.0 exchange. All of them
 * share TheRun(): the LastResponse line that ModemResponse fills, and the call flags that decide
 * how the run ends.
 */
#include "receive_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "call_end.h"
#include "call_state.h"
#include "class1_receive.h"
#include "class_label.h"
#include "clock.h"
#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "keys.h"
#include "modem.h"
#include "modem_link.h"
#include "modem_response.h"
#include "page_receive.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "session_params.h"
#include "strings.h"

namespace {

// Comparing only four characters lets this match both "+FCON" and "+FCO"; the exact line "+FCO"
// alone selects Class 2.0 further down.
constexpr const char* ConnectKeyword = "+FCO";
// Sent to tell the modem the DTE is ready for page data; the modem's own fax mode needs it
// repeated until data arrives.
constexpr uint8_t Dc2 = 0x12;
constexpr int FaxDteRate = 19200;
// The CTS wait gives up after 2 s, synchronising fails after 60 s, and DC2 is resent every 0.1 s
// in between.
constexpr long ZyxelCtsSeconds = 2;
constexpr long ZyxelSyncSeconds = 60;
constexpr double ZyxelSyncStep = 0.1;
// The register values the resident notifier is given.
constexpr uint8_t NotifyAh = 0x1E, NotifyAl = 0x15, NotifyBl = 0x5F;

void Outcome(const char* console, const char* log) {
  ConsoleWriteLine(console);
  LogEvent(log);
}

// The Class 2 and Class 2.0 page exchange.
void Class2PageExchange() {
  // Asks for a page with AT+FDR and reads responses until CONNECT; session reports along the way
  // are decoded, and a termination report ends the session instead.
  Run& run = TheRun();
  CallState& call = run.call;
  std::string& line = run.state.LastResponse;
  ShowPhase(5);
  ModemSend("AT+FDR\r");
  do {
    ModemResponse();
    // A "+FH" that is not at the start has the text before it cut off, so CallTermination sees it;
    // "xx+FHNG:0" becomes "+FHNG:0".
    std::size_t hangup = line.find("+FH");
    if (hangup != std::string::npos && hangup > 0) {
      line.erase(0, hangup);
      ConsoleWriteLine("GVC -> [" + line + "]");
    }
    if (line.starts_with("+FDCS") || line.starts_with("+FCS")) {
      DecodeSessionParams(true);
    } else if (CallTermination(line)) {
      call.SessionDone = true;
      // Only a zero hangup status counts as a successful reception.
      if (call.HangupStatus == 0)
        Outcome("Successful fax reception.", "fax reception successful");
      else
        Outcome("Problematic fax reception.", "fax reception problematic BOP");
      return;
    }
  } while (line != "CONNECT");
  StartReceivedPage();
  PortSend(Dc2);
  PortFlush();
  ReceivePageData();

  ShowPhase(7);
  // The post-page report is read up to OK. A +FET value of 0 means another page, 1 a new document
  // and 2 the end of the document; any other value is only logged.
  while (!IsOkLine(line)) {
    ModemResponse();
    if (line.starts_with("+FET")) {
      std::string rest = ReportValue(line);
      switch (TextToNumber(rest)) {
        case 0:
          ConsoleWriteLine("Waiting for next page.");
          call.SessionDone = false;
          break;
        case 1:
          LogEvent("eom/multidocument frame");
          ConsoleWriteLine("<<< NOTE: NEW DOCUMENT FOLLOWS >>>");
          call.SessionDone = false;
          break;
        case 2:
          ConsoleWriteLine("End of fax document.");
          call.DocumentComplete = true;
          break;
        default:
          ConsoleWriteLine("Remote requests procedure interrupt!");
          LogEvent("procedure interrupt [+FET=" + rest + "]");
      }
    } else if (CallTermination(line)) {
      ConsoleWriteLine("Problematic fax reception.");
      LogEvent("fax reception problematic EOP");
      call.SessionDone = true;
      return;
    }
  }
}

// Waits for the next byte of the ZyXEL page start; a key asks to confirm an abort.
uint8_t WaitForByte(int& escCount) {
  uint8_t byte;
  // Has no time limit; it polls every 50 ms and only a key press can break in.
  while (!PortReceive(byte)) {
    if (KeyWaiting()) ConfirmAbortKey(escCount);
    PortWaitForInput(50);
  }
  return byte;
}

// The modem's own fax mode: DC2 until the page (or the end report) comes.
void ZyxelPageExchange() {
  Run& run = TheRun();
  CallState& call = run.call;
  long start = SecondsOfDay();
  // Gives up after ZyxelCtsSeconds if CTS stays low, logging it and leaving SessionDone as
  // PageExchange set it.
  while (!PortClearToSend()) {
    if (ElapsedSeconds(start, SecondsOfDay()) > ZyxelCtsSeconds) {
      LogEvent("cts not high");
      return;
    }
    GiveTimeSlice();
  }
  PortSend(Dc2);
  PortFlush();
  ConsoleWrite("Syncronizing");
  start = SecondsOfDay();
  // DC2 goes out again each time 0.1 s passes without a byte; a lost carrier ends the session and
  // 60 s without data fails it.
  while (!PortBytesWaiting()) {
    if (!PortCarrier()) {
      Outcome("Carrier has been lost, aborting...", "loss of fax carrier");
      call.SessionDone = true;
      ShowPhase(8);
      return;
    }
    PortSend(Dc2);
    PortFlush();
    Spinner();
    double sent = ClockSeconds();
    while (!PortBytesWaiting()) {
      double waited = ClockSeconds() - sent;
      // Handles the clock passing midnight: sent 86399.95 and now 0.02 give -86399.93, plus 86400
      // is 0.07.
      if (waited < 0) waited += 86400;
      if (waited >= ZyxelSyncStep) break;
      if (KeyWaiting()) UserEscapeKey();
      PortWaitForInput(20);
    }
    if (ElapsedSeconds(start, SecondsOfDay()) > ZyxelSyncSeconds) FailSession(FailZyxelSync);
  }
  ConsoleWriteLine(" \b.");

  // After the first page, the first four bytes decide: "\r\nDI" starts the end report, and
  // anything else is the start of the next page.
  if (call.PagesReceived > 0) {
    int escCount = 0;
    uint8_t first[4];
    for (uint8_t& b : first) b = WaitForByte(escCount);
    if (first[0] == '\r' && first[1] == '\n' && first[2] == 'D' && first[3] == 'I') {
      ShowPhase(4);
      ModemResponse();
      std::string& line = run.state.LastResponse;
      // The first eight characters of the report line are dropped; a '0' right after them marks
      // the document complete.
      line.erase(0, std::min<std::size_t>(8, line.size()));
      call.DocumentComplete = !line.empty() && line[0] == '0';
      TakeRemoteId(2);
      Outcome("End of fax reception.", "end of fax reception");
      call.SessionDone = true;
      ShowPhase(8);
      return;
    }
    // Not the end report: the page has begun with these bytes.
    for (uint8_t b : first) {
      // The four bytes already read are put into the page buffer and the EOL scanner, so the page
      // keeps them.
      call.PageBuffer[call.BufferCount++] = b;
      ScanEolBits(b);
    }
  } else {
    // Before the first page the modem sends a line starting "/S" with the session parameters; they
    // are decoded before the data.
    do ModemResponse();
    while (!run.state.LastResponse.starts_with("/S"));
    DecodeSessionParams(true);
  }
  StartReceivedPage();
  ReceivePageData();
  ShowPhase(7);
}

// The tune after a received fax; the platform gives it a bell and its length.
void FaxTune() {
  // Six bells; after bell j the delays add up to 55·j ms, so 55 ms after the first and 330 ms
  // after the sixth.
  for (int j = 1; j <= 6; ++j) {
    ConsoleWrite("\x07");
    for (int i = 10; i >= 1; --i) DelayMs(i * j);
  }
}

// The resident notifier listens on a FIFO in the home directory, if at all.
void NotifyResidentProgram() {
  // Opening a FIFO write-only and non-blocking fails when nothing is reading it, so an absent
  // listener just returns here.
  ConsoleWriteLine("Talking to QNOTE.COM interrupt.");
  std::string path = JoinPath(TheRun().config.HomeDir, "QNOTE.FIFO");
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // The register bytes are only written if the path really is a FIFO; the write's result is
  // ignored.
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const uint8_t registers[] = {NotifyAh, NotifyAl, NotifyBl};
    [[maybe_unused]] ssize_t written = ::write(fd, registers, sizeof registers);
  }
  ::close(fd);
}

// The header of the file after each page, so an interrupted call leaves a
// readable file.
void ReceivePages() {
  CallState& call = TheRun().call;
  do {
    PageExchange();
    // A data caller leaves the loop before the fax file is updated.
    if (call.DataCallerFound) return;
    UpdateFaxFileAfterPage();
  } while (!call.SessionDone);
}

}  // namespace

void FaxLinkSpeed() {
  Run& run = TheRun();
  Config& config = run.config;
  // Class 2.0 keeps the DTE rate unless UsrFirmware is set and the rate is 38400.
  if (config.Class20) {
    config.SwitchDteForFax = false;
    if (config.UsrFirmware && config.DteRate == 38400) config.SwitchDteForFax = true;
  }
  if (config.SwitchDteForFax) {
    SetLinkSpeed(FaxDteRate);
    run.state.ModemInUse = true;
    ConsoleWriteLine("Link speed (DTE) has changed to 19200 for fax operation.");
  } else {
    ConsoleWriteLine("Link speed (DTE) will remain unchanged during fax mode.");
  }
}

void PageExchange() {
  Run& run = TheRun();
  // SessionDone is cleared before every step, so only the exchange of this step can end the page
  // loop.
  run.call.SessionDone = false;
  ResetPageData();
  if (run.config.Class1)
    Class1PageExchange();
  else if (run.config.ZyxelMode)
    ZyxelPageExchange();
  else
    Class2PageExchange();
}

void ReceiveSession() {
  Run& run = TheRun();
  Config& config = run.config;
  CallState& call = run.call;
  std::string& line = run.state.LastResponse;
  const uint8_t mode = run.state.RunMode;
  run.state.ResponseTimeout = 40;
  LogEvent("dos version [" + std::string(ProgramVersion) + "]  port [" + config.PortText + "]");

  bool ended = false;
  // The answering code hands over the line that showed a fax call. A Class 1
  // modem's "CONNECT" is itself the connection: no other line follows it.
  // A Class 2 or 2.0 modem's "+FCON"/"+FCO" is too; its session report and
  // "OK" come after it.
  const bool connected =
      mode > InitMode && (line == "CONNECT" || line == "1" || line.substr(0, 4) == ConnectKeyword);
  // Run modes from RearSlow to InitMode skip this wait and use the line as they got it.
  if ((mode < RearSlow || mode > InitMode) && !connected) {
    ConsoleWriteLine("Waiting for [+FCON], [CONNECT], [ZyXEL], [OK] or [+FHNG/+FHS]...");
    for (;;) {
      ModemResponse();
      if (line.substr(0, 4) == ConnectKeyword || line == "OK" || line == "CONNECT" || line == "1" ||
          line == "ZyXEL")
        break;
      if ((ended = CallTermination(line))) break;
    }
  }

  // An "OK" here skips class detection and link setup; the class flags stay as configured.
  if (line != "OK") {
    if (ended) {
      ConsoleWriteLine("Unable to +FCON with remote fax.");
      LogEvent("no +fcon");
      Terminate(Errorlevel::CallFailed);
    }
    // "+FCON" sets no flag, so it is treated as Class 2 unless the configuration already chose
    // another class.
    if (line == "+FCO")
      config.Class20 = true;
    else if (line == "ZyXEL")
      config.ZyxelMode = true;
    else if (line == "CONNECT" || line == "1")
      config.Class1 = true;
    CountFaxStarted(TheRun().host);

    // The modem's own fax mode and Class 1 send no OK before the pages.
    bool okWait = true;
    if (config.ZyxelMode) {
      ConsoleWriteLine("ZyXEL #B1+FCLASS=6 mode.");
      LogEvent("zyxel class");
      okWait = false;
    } else if (config.Class1) {
      ClassLabel(" 1");
      okWait = false;
    } else if (config.Class20) {
      ClassLabel("20");
      if (config.UsrFirmware) ConsoleWriteLine("USR 09/20/93 firmware mode.");
    } else {
      ClassLabel(" 2");
    }
    // Class 2 changes the link speed before the OK wait, while Class 2.0 does it afterwards.
    if (okWait && !config.Class20) FaxLinkSpeed();

    // RearSlow skips the OK wait. RearFast waits briefly, and a non-negative OkWaitBeforePages
    // replaces OkWaitSeconds.
    if (okWait && mode != RearSlow) {
      if (mode == RearFast) {
        if (config.OkWaitBeforePages >= 0) config.OkWaitSeconds = static_cast<uint8_t>(config.OkWaitBeforePages);
        ConsoleWriteLine(NumberToText(config.OkWaitSeconds) + " second wait for [OK]...");
      } else {
        ConsoleWriteLine("Waiting for [OK]...");
      }
      while (line != "OK") {
        // ResponseArrived is preset so that a wait ending without any response can be seen; the OK
        // is then taken as missed, which ends the loop.
        run.modem.ResponseArrived = true;
        run.modem.ShortWait = mode == RearFast;
        ModemResponse();
        run.modem.ShortWait = false;
        if (!run.modem.ResponseArrived) {
          ConsoleWriteLineAlways("OK not received, assuming it was missed by TARNO...");
          line = "OK";
        } else if (line.starts_with("+FDCS") || line.starts_with("+FCS")) {
          DecodeSessionParams(true);
        } else if (CallTermination(line)) {
          ConsoleWriteLine("Failure to receive OK for TCF receive.");
          LogEvent("no ok");
          Terminate(Errorlevel::CallFailed);
        }
      }
    }
    if (config.Class20) FaxLinkSpeed();
  }

  // Both are reset, so the first Class 1 step begins with the station identification.
  call.PagesReceived = 0;
  CreateFaxFile();
  call.NewDocument = false;
  ReceivePages();
  // The fax file is deleted and the function returns to the answering code.
  if (call.DataCallerFound) {
    // A data caller leaves no fax file behind.
    TheRun().steps.keepReceivedPages = nullptr;
    DeleteFaxFile();
    return;
  }
  TheRun().steps.keepReceivedPages = nullptr;

  // A close error is reported with the path of the temporary file.
  if (int error = CloseFaxFile()) IoFailure(call.TempFaxFile.Path(), error, true);
  ShowPhase(8);
  // A call that produced no page deletes its file and ends the run with CallFailed.
  if (call.PagesReceived == 0) {
    Outcome("Killing fax file, no data received.", "no fax received");
    DeleteFaxFile();
    Terminate(Errorlevel::CallFailed);
  }
  if (call.DocumentComplete)
    Outcome("All pages received.", "all pages received");
  else
    Outcome("Fax document incomplete.", "fax incomplete");
  // The file is named before the completion records are written, and the run ends with
  // FaxReceived.
  NameReceivedFile("FAX");
  WriteCompletionRecords();
  if (config.FaxMusic) FaxTune();
  if (config.NotifyResident) NotifyResidentProgram();
  Terminate(Errorlevel::FaxReceived);
}
