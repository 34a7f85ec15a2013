/*
 * Takes a connected data caller from the connect line to the bulletin board. DataCaller cuts the
 * connect line down to its rate text, then sets the link rate and the echo text from the
 * error-correction markers. It greets the caller and refuses slow ones. Unless the data banner is
 * the load marker it runs the escape test, in which a mailer's crash string ends the run with its
 * own errorlevel. It then writes DOBBS.SH with the call's details and ends the run; SendBanner
 * paces file lines to BitRate.
 */
#include "data_caller.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "clock.h"
#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "host_mode.h"
#include "modem.h"
#include "modem_link.h"
#include "modem_setup.h"
#include "panel.h"
#include "run.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr uint16_t DataResponseTimeout = 40;
constexpr int EscapeTestSeconds = 10;
constexpr int TooSlowRepeats = 3;
constexpr int TooSlowPauseSeconds = 2;
constexpr std::size_t EchoLength = 78;
constexpr uint8_t KeyEsc = 27;

bool IsLoadMarker(const std::string& banner) { return UpperCase(banner.substr(0, 6)) == "<LOAD>"; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Polls the clock, giving up the time slice between checks.
void WaitSeconds(int seconds) {
  long start = SecondsOfDay();
  while (ElapsedSeconds(start, SecondsOfDay()) < seconds) GiveTimeSlice();
}

// The pause that lets a line of a banner file reach the caller. Below 800
// bit/s the usual formula would divide by zero; there the line's own
// transmission time at ten bits a character is taken.
int LinePauseMs(std::size_t length, uint16_t bitRate) {
  // Two extra characters cover CR LF. A 78-character line at 2400 bit/s gives 800 bits divided by
  // 3, which is 266 ms; at 300 bit/s, 800000/300 gives 2666 ms.
  int bits = static_cast<int>(length + 2) * 10;
  if (bitRate >= 800) return bits / (bitRate / 800);
  // A rate of 0 means none was read; the lines then go out without a pause.
  if (bitRate == 0) return 0;
  return bits * 1000 / bitRate;
}

[[noreturn]] void TooSlow() {
  const Config& config = TheRun().config;
  LogEvent("caller dce too slow");
  for (int i = 0; i < TooSlowRepeats; ++i) {
    ConsoleWriteLine(config.TooSlowText);
    ModemSend(config.TooSlowText + "\r\n");
    WaitSeconds(TooSlowPauseSeconds);
  }
  Disconnect(false);
  Terminate(Errorlevel::CallFailed);
}

[[noreturn]] void CrashCall() {
  Run& run = TheRun();
  LogEvent("incoming mail crash call");
  ShowPhase(8);
  ConsoleWriteLine("Inbound identified as mail crash call.");
  ++TheHost().record.crashCalls;
  // The modem is marked free before the run ends, so the run's end does not put it back while the
  // mailer takes the line.
  run.state.ModemInUse = false;
  Terminate(run.config.CrashErrorlevel);
}

void ShowCallerByte(char c) {
  if (c == '\a' || c == '\n') return;
  SetColour(ColourCaller);
  ConsoleWrite(std::string(1, c));
  SetColour(ColourText);
}

// Greets the caller with the banner and lets a mailer identify itself
// within ten seconds; false when the caller never pressed Esc.
bool EscapeTest() {
  const Config& config = TheRun().config;
  SendBanner(config.DataBanner);
  std::string received;
  long start = SecondsOfDay();
  for (;;) {
    if (!PortCarrier()) {
      ShowPhase(8);
      ConsoleWriteLine("The user has dropped carrier.");
      LogEvent("carrier loss");
      Terminate(Errorlevel::CallFailed);
    }
    uint8_t byte;
    if (PortReceive(byte)) {
      // A CR sends the banner again and restarts the two-character window and the ten-second
      // limit.
      if (byte == '\r') {
        SendBanner(config.DataBanner);
        received.clear();
        start = SecondsOfDay();
        continue;
      }
      // Each byte is cut to seven bits and upper-cased before it is shown and matched.
      char c = UpperCase(std::string(1, static_cast<char>(byte & 0x7F)))[0];
      ShowCallerByte(c);
      received += c;
      // Only the two most recent characters are kept for the CrashString match, so "AB" plus "C"
      // becomes "BC".
      if (received.size() > 2) received.erase(0, received.size() - 2);
      if (received == config.CrashString) CrashCall();
      if (byte == KeyEsc) return true;
    } else {
      PortWaitForInput(50);
    }
    // The limit counts from the greeting or from the last CR.
    if (ElapsedSeconds(start, SecondsOfDay()) > EscapeTestSeconds) return false;
  }
}

// Words of a text that a batch file would see as separate parameters.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The appended blank flushes the last word. Runs of blanks give no empty words, so an empty text
  // gives none.
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

}  // namespace

void ReplaceRateText(const std::string& text) {
  std::string& line = TheRun().state.LastResponse;
  std::size_t at = line.find(text);
  // Only the first occurrence is replaced, so "1200/75/ARQ" becomes "1200/ARQ".
  if (at != std::string::npos) line.replace(at, text.size(), "1200");
}

// One line without its LF; false at the end of the file.
bool ReadTextLine(FILE* file, std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(file)) != EOF && c != '\n') line += static_cast<char>(c);
  // A last line without an LF still counts; the result is false only when EOF comes before any
  // character.
  return c != EOF || !line.empty();
}

void SendBanner(const std::string& text) {
  if (Contains(text, " ")) {
    ConsoleWriteLine(text);
    ModemSend(text + "\r\n");
    return;
  }
  ConsoleWrite("Sending banner file [" + text + "]");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(text.c_str(), "rb"), std::fclose);
  // A missing file is logged with its errno and reported to the caller, and the call goes on.
  if (!file) {
    std::string code = NumberToText(errno);
    LogEvent("banner [" + text + "] error [" + code + "]");
    ConsoleWriteLine("Error [" + code + "] opening [" + text + "]");
    ModemSend("\aBanner not found, please report to sysop!\r\n");
    return;
  }
  const uint16_t bitRate = TheRun().call.fax.BitRate;
  std::string line;
  while (ReadTextLine(file.get(), line)) {
    // Lines from CR LF files lose the CR, and each line is cut to MaxStringLength before going out
    // with its own CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = CutTo(line, MaxStringLength);
    ConsoleWrite(".");
    PortSend(line + "\r\n");
    PortFlush();
    DelayMs(LinePauseMs(line.size(), bitRate));
  }
  ConsoleWriteLine("");
}

std::string BoardScriptLine(const std::vector<std::string>& words) {
  std::string line = "sh " + ShellWord(JoinPath(TheRun().config.HomeDir, "EXEBBS.SH"));
  for (const std::string& text : words)
    for (const std::string& word : Words(CleanLogText(text))) line += " " + ShellWord(word);
  return line;
}

void WriteBoardScript(const std::vector<std::string>& words) {
  std::string name = JoinPath(TheRun().config.HomeDir, "DOBBS.SH");
  std::string text = BoardScriptLine(words) + "\n";
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) IoFailure(name, errno, true);
  // The write's errno is kept; a close failure supplies the error only when the write itself
  // succeeded.
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) IoFailure(name, error, true);
}

void DataCaller() {
  Run& run = TheRun();
  const Config& config = run.config;
  std::string& line = run.state.LastResponse;
  uint16_t& bitRate = run.call.fax.BitRate;
  run.state.ResponseTimeout = DataResponseTimeout;
  ShowPhase(2);
  run.modem.LiveAbort = true;
  LogEvent("data inbound [" + line + "]");

  // This drops "CONNECT " (eight characters), so "CONNECT 2400/ARQ" leaves "2400/ARQ".
  line = line.size() > 8 ? line.substr(8) : std::string();
  for (const char* text : {"1200/75", "75/1200", "1200TX/75RX", "75TX/1200RX"}) ReplaceRateText(text);
  const std::string rest = line;

  // A rate from a CARRIER line wins. Otherwise the digits up to the first blank or slash are used,
  // so "2400/ARQ" gives 2400.
  if (bitRate == 0)
    bitRate = static_cast<uint16_t>(TextToNumber(rest.substr(0, rest.find_first_of(" /"))));
  ConsoleWriteLine("Modem-to-modem link speed established at " + NumberToText(bitRate) + ".");

  std::string echo = config.EchoText;
  // Any of these fragments marks an error-correcting link; the "M" test matches any M in the rest.
  if (Contains(rest, "ARQ") || Contains(rest, "REL") || Contains(rest, "EC") || Contains(rest, "42") ||
      Contains(rest, "M")) {
    ConsoleWriteLine("Error correcting modem.");
    LogEvent("reliable connection");
    // The "<ECHO>" placeholder, in any case, becomes the rest from its slash, such as "/ARQ", cut
    // to 78 characters. Any other configured text is used as it is.
    if (UpperCase(echo) == "<ECHO>") {
      std::size_t slash = rest.find('/');
      echo = CutTo(slash == std::string::npos ? rest : rest.substr(slash), EchoLength);
    }
  } else {
    ConsoleWriteLine("Non error correcting modem.");
    echo.clear();
  }

  // A connect line without a readable rate leaves the port alone: a rate of
  // 0 would cut the board off from the caller.
  if (config.DteRate == 2400 && bitRate != 2400 && bitRate != 0) {
    SetLinkSpeed(bitRate);
    ConsoleWriteLine("Link speed changed to " + NumberToText(bitRate) + " for data DCE-DTE lock.");
  }

  ConsoleWriteLine(ProgramTitle);
  ModemSend(std::string("\f") + ProgramTitle + "\r\n\r\n");

  // This is tested after the title has gone out, so a slow caller sees the title before the
  // refusal text.
  if (bitRate < config.MinCallerSpeed) TooSlow();

  // The load marker skips the escape test and with it the crash detection.
  if (!IsLoadMarker(config.DataBanner)) {
    bool escaped = EscapeTest();
    if (!escaped && config.MustEscape) {
      LogEvent("human did not escape");
      SendBanner("Disconnecting... Human did not follow instructions.");
      Disconnect(false);
      Terminate(Errorlevel::CallFailed);
    }
  }

  ConsoleWrite("\r");
  run.state.ModemInUse = false;
  ShowPhase(8);
  SendBanner(config.LoadingBanner);
  ++TheHost().record.calls;

  int minutes = TheHost().nextEventMinutes;
  const std::string& callerId = run.call.CallerId;
  // The words are rate, port, minutes to the next event (0 becomes 1440), echo, and caller ID or
  // "N/A". An empty echo yields no word, so the caller ID then becomes the fourth argument.
  WriteBoardScript({NumberToText(bitRate), config.PortName, NumberToText(minutes == 0 ? 1440 : minutes), echo,
                    TrimRight(callerId).empty() ? std::string("N/A") : callerId});
  Terminate(Errorlevel::DataCaller);
}
