/*
 * Starts a send run. SendStart logs the mode, checks for three positional arguments, opens and
 * analyses the fax file, optionally prepares banners, sets the link to 19200, resets the modem,
 * detects its fax class and hands over to SendJob, which does not return. DetectFaxClass passes
 * every line of the AT+FCLASS=? answer to AddListedClasses until "OK", chooses Class 2.0, Class 1
 * or Class 2, and reads the modem's bit-rate range when no maximum speed was given.
 */
#include "send_start.h"

#include <algorithm>

#include "banners.h"
#include "call_state.h"
#include "class2_send.h"
#include "console.h"
#include "errorlevels.h"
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
    // E.g. "(0,1),(0-5),(0-2)": the rest after the first ")" is "(0-5),(0-2)", its ")" is at 4 and
    // the digit before it, 5, becomes MaxSpeedIndex. Lines without a second ")" leave it
    // unchanged.
    std::size_t first = line.find(')');
    if (first == std::string::npos) continue;
    std::string rest = line.substr(first + 1);
    std::size_t close = rest.find(')');
    if (close != std::string::npos && close > 0)
      run.config.MaxSpeedIndex = static_cast<uint8_t>(TextToNumber(rest.substr(close - 1, 1)));
  } while (line != "OK");
}

// The fax classes one line of the answer to "AT+FCLASS=?" lists, such as
// "0,1,2,2.0", "(0,1,8)" or "0-2"; a line that is no list adds nothing.
struct ListedClasses {
  bool class1 = false, class2 = false, class20 = false;
};

void AddListedClasses(std::string line, ListedClasses& listed) {
  // Lines with neither a comma nor a dash, such as "OK" or a lone "2", are no list.
  if (line.find(',') == std::string::npos && line.find('-') == std::string::npos) return;
  // Any character outside digits, ".", ",", "-", brackets and space rejects the whole line.
  if (line.find_first_not_of("0123456789.,-() ") != std::string::npos) return;
  // Brackets and spaces become separators, so "(0,1,8)" reads ",0,1,8," and yields empty items.
  for (char& c : line)
    if (c == '(' || c == ')' || c == ' ') c = ',';
  std::size_t pos = 0;
  // The "<=" lets the item after the last comma be read; pos then passes the end and the loop
  // stops.
  while (pos <= line.size()) {
    std::size_t end = line.find(',', pos);
    if (end == std::string::npos) end = line.size();
    std::string item = line.substr(pos, end - pos);
    pos = end + 1;
    // Items with a dot are matched only as "2.0" or "1.0" and are then skipped before the numeric
    // test.
    if (item == "2.0") listed.class20 = true;
    else if (item == "1.0") listed.class1 = true;
    std::size_t dash = item.find('-');
    if (item.find('.') != std::string::npos) continue;
    // A range such as "0-2" gives low 0 and high 2, marking both Class 1 and Class 2; "8" gives 8
    // to 8 and marks nothing.
    int low = TextToNumber(item.substr(0, dash));
    int high = dash == std::string::npos ? low : TextToNumber(item.substr(dash + 1));
    // Empty items and a trailing dash such as "1-" are skipped; the numbers parsed from them are
    // never used.
    if (item.empty() || (dash != std::string::npos && dash + 1 == item.size())) continue;
    listed.class1 = listed.class1 || (low <= 1 && 1 <= high);
    listed.class2 = listed.class2 || (low <= 2 && 2 <= high);
  }
}

}  // namespace

std::string SendPhoneNumber(const std::string& typed) {
  std::string number = UpperCase(CutTo(typed, PhoneNumberLength));
  // The dot becomes a comma after the number is cut to 60 characters and upper-cased.
  std::replace(number.begin(), number.end(), '.', ',');
  return number;
}

void DetectFaxClass() {
  Run& run = TheRun();
  Config& config = run.config;
  ConsoleWriteLine("Checking fax modem capabilities.");
  // Two seconds per line while the class list is read; the session timeout is set again at the
  // end.
  run.state.ResponseTimeout = ClassCheckSeconds;
  ModemSend("AT+FCLASS=?\r");
  ListedClasses listed;
  do {
    ModemResponse();
    AddListedClasses(run.state.LastResponse, listed);
  } while (run.state.LastResponse != "OK");
  // The best class the modem lists; one that lists none of them is driven
  // as Class 2.
  if (listed.class20)
    config.Class20 = true;
  else if (listed.class1 && !listed.class2)
    config.Class1 = true;

  // ForceClass1 overrides whatever the list gave, including Class 2.0.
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
      // Only a Class 2.0 modem gets its class command now; DialOnce sends Class 1 and Class 2
      // commands at each dial.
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
  // E.g. "/send:14400" becomes "/SEND:14400", and the ':' at index 5 leaves "14400"; without it
  // the whole text is logged.
  std::string maxDce = mode.size() > 5 && mode[5] == ':' ? mode.substr(6) : mode;
  LogEvent("send fax mode " + maxDce + " [" + ProgramVersion + "]  port [" + config.PortText + "]");
  SessionPanel();
  run.state.ModemInUse = true;
  // Without an SP directive the data rate to return to is the port's own.
  if (config.DteRate == 0) config.DteRate = static_cast<int32_t>(PortGetRate());
  TheRun().steps.faxOutNote = WriteFaxOutLog;
  run.call.fax.BitRate = 0;  // no fax rate until a session settles one

  SetField(job.FileName, Param(2), MaxPathLength);
  job.PhoneNumber = SendPhoneNumber(Param(3));
  LogEvent("file [" + job.FileName + "]  phone [" + job.PhoneNumber + "]");
  ConsoleWrite("[" + job.FileName + "]  Analyzing ");
  // Twenty placeholder cells, then twenty backspaces that return the cursor to the bar's start.
  ConsoleWrite(RepeatChar('\xB1', AnalysisBarWidth) + RepeatChar('\b', AnalysisBarWidth));
  // The argument count is checked only after the analysis line is written, so the usage text
  // follows it.
  if (run.state.PositionalCount != 3) {
    ConsoleWriteLine("");
    SetColour(ColourEmphasis);
    ConsoleWriteLine("TARNO /SEND:maxdce filename phonenumber");
    SetColour(ColourText);
    Terminate(Errorlevel::StartUpError);
  }

  ShowPhase(1);
  if (int error = OpenFaxFile(); error != 0) {
    ConsoleWriteLine("Error [" + NumberToText(error) + "] opening fax file [" + job.FileName + "]");
    LogEvent("bad filename");
    Terminate(Errorlevel::StartUpError);
  }
  AnalyseFaxFile();
  if (config.Banners) PrepareBanners();

  SetLinkSpeed(FaxRate);
  ConsoleWriteLine("Link speed (DTE) has changed to 19200 for fax operation.");
  ModemCommand("ATH0Z");
  // A setup command is sent only when it is longer than 2 characters.
  if (config.SetupCommand.size() > 2) ModemCommand(config.SetupCommand);
  DetectFaxClass();
  run.state.ResponseTimeout = SessionResponseSeconds;
  SetSendCapabilities();
  SendJob();
}
