/*
 * Starts a send run: SendStart checks its three arguments, opens and analyses the fax file,
 * prepares banners when asked, sets the link to 19200, resets the modem, detects the fax class and
 * hands over to SendJob. DetectFaxClass finds the class by plain text matching on each line of the
 * AT+FCLASS=? answer until "OK", and reads the modem's bit-rate range when no maximum speed was
 * given.
 */
#include "send_start.h"

#include <algorithm>

#include "banners.h"
#include "call_state.h"
#include "class2_send.h"
#include "console.h"
#include "exits.h"
#include "modem.h"
#include "modem_setup.h"
#include "modes.h"
#include "panel.h"
#include "receive_session.h"
#include "run.h"
#include "send_job.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr int FaxRate = 19200;
constexpr uint16_t ClassCheckSeconds = 2;
constexpr uint16_t SessionResponseSeconds = 40;
constexpr std::size_t PhoneNumberLength = 60;
constexpr int AnalysisBarWidth = 20;

// Parameters are 1-based; 0 or a number past the end gives an empty string.
std::string Param(std::size_t n) {  // parameter n (1-based), empty when missing
  const auto& params = TheRun().state.params;
  return n >= 1 && n <= params.size() ? params[n - 1] : std::string();
}

// The modem's bit-rate range: the digit before the ")" that closes the
// second list of a "(..),(..),..." capability answer.
void ReadBitRateRange() {
  Run& run = TheRun();
  const std::string& line = run.state.LastResponse;
  ModemSend(run.config.Class20 ? "AT+FCC=?\r" : "AT+FDCC=?\r");
  do {
    ModemResponse();
    // E.g. "(0,1),(0-5),(0-2)": after the first ")" the rest is "(0-5),(0-2)", and the digit
    // before its ")" makes MaxSpeedIndex 5; lines without a second ")" change nothing.
    std::size_t first = line.find(')');
    if (first == std::string::npos) continue;
    std::string rest = line.substr(first + 1);
    std::size_t close = rest.find(')');
    if (close != std::string::npos && close > 0)
      run.config.MaxSpeedIndex = static_cast<uint8_t>(TextToNumber(rest.substr(close - 1, 1)));
  } while (line != "OK");
}

}  // namespace

std::string SendPhoneNumber(const std::string& typed) {
  std::string number = UpperCase(CutTo(typed, PhoneNumberLength));
  // The dot becomes a comma after cutting to 60 characters and upper-casing.
  std::replace(number.begin(), number.end(), '.', ',');
  return number;
}

void DetectFaxClass() {
  Run& run = TheRun();
  Config& config = run.config;
  ConsoleWriteLine("Checking fax modem capabilities.");
  // Two seconds per line during the class check; the session timeout is set again at the end.
  run.state.ResponseTimeout = ClassCheckSeconds;
  ModemSend("AT+FCLASS=?\r");
  do {
    ModemResponse();
    std::string classes = run.state.LastResponse;
    // Only lines holding a comma are read as a class list, so "OK" and a single class are passed
    // over.
    if (classes.find(',') == std::string::npos) continue;
    // One leading "(" and one trailing ")" are removed, so "(0,1)" is read as "0,1".
    if (!classes.empty() && classes.front() == '(') classes.erase(0, 1);
    if (!classes.empty() && classes.back() == ')') classes.pop_back();
    // Any "2.0" in the line selects Class 2.0; only the exact list "0,1" selects Class 1, and a
    // list such as "0,1,2" sets neither, leaving Class 2.
    if (classes.find("2.0") != std::string::npos)
      config.Class20 = true;
    else if (classes == "0,1")
      config.Class1 = true;
  } while (run.state.LastResponse != "OK");

  // ForceClass1 overrides the detected class, including Class 2.0.
  if (config.ForceClass1) {
    config.Class20 = false;
    ConsoleWriteLine("Class 1 operation forced by user.");
    config.Class1 = true;
  }
  if (config.Class1) {
    ClassLabel(" 1");
  } else {
    if (config.Class20) {
      ClassLabel("20");
      // Only Class 2.0 is switched now; the other classes get their class command at dialling.
      ModemCommand("AT+FCLASS=2.0");
    } else {
      ClassLabel(" 2");
    }
    // MaxSpeedIndex equal to SpeedCount means the command line gave no rate.
    if (config.MaxSpeedIndex == SpeedCount) ReadBitRateRange();
  }
  run.state.ResponseTimeout = SessionResponseSeconds;
}

void SendStart() {
  Run& run = TheRun();
  Config& config = run.config;
  SendState& job = TheSend();
  LogPlain("");
  std::string mode = UpperCase(Param(1));
  // E.g. "/SEND:14400" leaves "14400" after the ':' at index 5; any other text is logged whole.
  std::string maxDce = mode.size() > 5 && mode[5] == ':' ? mode.substr(6) : mode;
  LogEvent("send fax mode " + maxDce + " [" + ProgramVersion + "]  port [" + config.PortText + "]");
  SessionPanel();
  run.state.ModemInUse = true;
  // Without an SP directive the data rate to return to is the port's own.
  if (config.DteRate == 0) config.DteRate = static_cast<int32_t>(PortGetRate());
  TheCallHooks().faxOutNote = WriteFaxOutLog;
  run.call.fax.BitRate = 0;  // no fax rate until a session settles one

  SetField(job.FileName, Param(2), MaxPathLength);
  job.PhoneNumber = SendPhoneNumber(Param(3));
  LogEvent("file [" + job.FileName + "]  phone [" + job.PhoneNumber + "]");
  ConsoleWrite("[" + job.FileName + "]  Analyzing ");
  // Twenty placeholder cells, then twenty backspaces that put the cursor back at the bar's start.
  ConsoleWrite(RepeatChar('\xB1', AnalysisBarWidth) + RepeatChar('\b', AnalysisBarWidth));
  // The argument count is checked after the analysis line is written, so the usage text follows
  // it.
  if (run.state.PositionalCount != 3) {
    ConsoleWriteLine("");
    SetColour(ColourEmphasis);
    ConsoleWriteLine("TARNO /SEND:maxdce filename phonenumber");
    SetColour(ColourText);
    Terminate(0);
  }

  ShowPhase(1);
  if (int error = OpenFaxFile(); error != 0) {
    ConsoleWriteLine("Error [" + NumberToText(error) + "] opening fax file [" + job.FileName + "]");
    LogEvent("bad filename");
    Terminate(0);
  }
  AnalyseFaxFile();
  if (config.Banners) PrepareBanners();

  SetLinkSpeed(FaxRate);
  ConsoleWriteLine("Link speed (DTE) has changed to 19200 for fax operation.");
  ModemCommand("ATH0Z");
  // The setup command is sent only when it is longer than 2 characters.
  if (config.SetupCommand.size() > 2) ModemCommand(config.SetupCommand);
  DetectFaxClass();
  run.state.ResponseTimeout = SessionResponseSeconds;
  SetSendCapabilities();
  SendJob();
}
