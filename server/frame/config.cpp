#include "config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "panel.h"
#include "port_setup.h"
#include "screen.h"
#include "strings.h"

namespace {

constexpr const char* DirectiveList = "PO.FT.SP.IN.RI.AN.DO.LO.EC.SL.TS.CM.EV.PI.DS.MB.RP.TC.SW.KY.DT.ID.BU.FH.FR.FF.SS.$C.$F.$B.P2";
constexpr const char* KeyLetters = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";
constexpr std::size_t CommandLength = 78;

std::string FaxTypeError(const std::string& letter) {
  return "Bad fax type [" + letter + "] must be \"Z\" or \"Q\"";
}

DirectiveResult Fatal(const std::string& message) { return {DirectiveResult::Fatal, message}; }

DirectiveResult ApplyEvent(Config& config, const std::string& value) {
  if (value.size() < 6 || value[2] != ':' || value[5] != ',')
    return Fatal("Improper event time [" + value + "] must be in format [hh:mm,xxx]");
  int32_t errorlevel = TextToNumber(value.substr(6));
  if ((errorlevel & 0xFF) < 10) return Fatal("Invalid errorlevel for event [" + value + "]");
  int minutes = TextToNumber(value.substr(0, 2)) * 60 + TextToNumber(value.substr(3, 2));
  // Minutes 1440 and later never come round in a day: the event would never fire.
  if (minutes >= 24 * 60) return Fatal("Event time [" + value + "] must be before 24:00");
  if (config.EventCount >= MaxEvents)
    return Fatal("No more than [" + NumberToText(MaxEvents) + "] events allowed.");
  EventEntry& entry = config.EventTable[config.EventCount++];
  entry.minutes = static_cast<uint16_t>(minutes);
  entry.errorlevel = static_cast<uint8_t>(errorlevel);
  entry.working = 0;
  return {DirectiveResult::Applied, {}};
}

}  // namespace

int ExitKeyScanCode(char letter) {
  std::string keys = KeyLetters;
  char upper = UpperCase(std::string(1, letter))[0];
  if (upper < 'A' || upper > 'Z') return 0;
  std::size_t pos = keys.find(upper);
  return pos == std::string::npos ? 0 : static_cast<int>(pos) + 16;
}

DirectiveResult ApplyConfigLine(const std::string& rawLine, long lineNumber) {
  Config& config = TheRun().config;
  std::string line = TrimRight(CutTo(rawLine));
  if (line.size() <= 3 || line[2] != '=' || line[0] == ';') return {};
  std::string code = UpperCase(line.substr(0, 2));
  std::string value = line.substr(3);
  std::size_t pos = std::string(DirectiveList).find(code);
  if (pos == std::string::npos)
    return {DirectiveResult::Unknown, "TARNO.CNF directive, line " + NumberToText(lineNumber)};
  if (pos % 3 != 0) return {};  // matched across a separator
  int32_t number = TextToNumber(value);
  switch (pos / 3) {
    case 0:  // PO
      ApplyPortDirective(value);
      break;
    case 1: {  // FT
      std::string c = UpperCase(value.substr(0, 1));
      if (c != "Z" && c != "Q") return Fatal(FaxTypeError(c));
      ApplyFaxType(value);
      break;
    }
    case 2:  // SP
      if (config.DteRate == 0) config.DteRate = number;
      break;
    case 3:  // IN
      if (config.InitCount >= MaxInitStrings) return Fatal("No more than [5] init strings allowed.");
      SetField(config.InitStrings[config.InitCount++], value, CommandLength);
      break;
    case 4: config.RingsToAnswer = static_cast<uint8_t>(number); break;
    case 5: SetField(config.AnswerCommand, value, CommandLength); break;
    case 6: SetField(config.DataBanner, value, CommandLength); break;
    case 7: SetField(config.LoadingBanner, value, CommandLength); break;
    case 8: SetField(config.EchoText, value, CommandLength); break;
    case 9: config.MinCallerSpeed = static_cast<uint16_t>(number); break;
    case 10: SetField(config.TooSlowText, value, CommandLength); break;
    case 11: {  // CM
      int32_t level = value.size() > 3 ? TextToNumber(value.substr(3)) : 0;
      if ((level & 0xFF) < 10) return Fatal("Invalid errorlevel for crash string.");
      SetField(config.CrashString, value, 2);
      config.CrashErrorlevel = static_cast<uint8_t>(level);
      break;
    }
    case 12: return ApplyEvent(config, value);
    case 13:  // PI
      if (config.NodeId.empty()) SetField(config.NodeId, NumberToText(number), 3);
      break;
    case 14: SetField(config.DialCommand, value, CommandLength); break;
    case 15: config.MaxBusyRetries = static_cast<uint8_t>(number); break;
    case 16: SetField(config.FaxDir, value, MaxPathLength); break;
    case 17: SetField(config.ResetCommand, value, CommandLength); break;
    case 18: config.RetryWait = static_cast<uint16_t>(number); break;
    case 19: {  // KY
      int scan = ExitKeyScanCode(value[0]);
      if (scan == 0) return Fatal(std::string("Key [") + value[0] + "] must be A..Z");
      config.ExitKeys[scan] = static_cast<uint8_t>(value.size() > 2 ? TextToNumber(value.substr(2)) : 0);
      break;
    }
    case 20: config.DialTimeout = static_cast<uint16_t>(number); break;
    case 21: SetField(config.StationId, value, 20); break;
    case 22: SetField(config.BusyCommand, value, CommandLength); break;
    case 23: SetField(config.BannerTemplate, value, 176); break;
    case 24:
      if (config.BannerFrom.empty()) SetField(config.BannerFrom, value, 100);
      break;
    case 25: SetField(config.FontFile, value, MaxPathLength); break;
    case 26: SetField(config.SetupCommand, value, CommandLength); break;
    default:  // $C, $F, $B are reserved; P2 has no effect in this build
      break;
  }
  return {DirectiveResult::Applied, {}};
}

void ReadConfigFile() {
  Run& run = TheRun();
  const std::string& name = run.config.ConfigFileName;
  std::FILE* file = std::fopen(name.c_str(), "r");
  // A directory opens for reading here but is no file to read.
  struct stat info {};
  if (file && (::fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode))) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    MoveCursor(1, 11);
    ConsoleWriteLine("\aUnable to open configuration file [" + name + "]");
    Terminate(Errorlevel::StartUpError);
  }
  std::string line;
  long lineNumber = 0;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (std::ferror(file)) {
      int error = errno;
      std::fclose(file);
      IoFailure(name, error, false);
    }
    more = c != EOF;
    if (!more && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    DirectiveResult result = ApplyConfigLine(line, ++lineNumber);
    if (result.kind == DirectiveResult::Unknown) UnknownItem(result.message, line);
    if (result.kind == DirectiveResult::Fatal) {
      std::fclose(file);
      ConsoleWriteLine(result.message);
      Terminate(Errorlevel::StartUpError);
    }
  }
  std::fclose(file);
}

void ApplyPortDirective(const std::string& text) {
  Config& config = TheRun().config;
  config.PortDefined = true;
  std::string s = UpperCase(text);
  SetField(config.PortText, s, 8);
  if (!s.empty() && s.back() == '!') {
    config.SwitchDteForFax = false;
    s.pop_back();
  }
  SetField(config.PortName, s, 8);
  SpecifyPort(s);
  SetStatusField(StatusPortColumn, FitWidth(s, 7));
}

void ApplyFaxType(const std::string& text) {
  std::string c = UpperCase(text.substr(0, 1));
  TheRun().config.FaxType = c.empty() ? ' ' : c[0];
  if (c == "Q") {
    SetStatusField(StatusFaxTypeColumn, "QLII");
  } else if (c == "Z") {
    SetStatusField(StatusFaxTypeColumn, "ZFAX");
  } else {
    ConsoleWriteLine(FaxTypeError(c));
    Terminate(Errorlevel::StartUpError);
  }
}

void UnknownItem(const std::string& what, const std::string& item) {
  ConsoleWriteLine("Unknown " + what + " [" + item + "]");
  ConsoleWrite("Press any key to continue...");
  if (ReadKeyCode() == 0) ReadKeyCode();  // an extended key's scan code
  ConsoleWriteLine("");
}

void PostConfiguration() {
  Config& config = TheRun().config;
  if (config.FontFile.empty())
    config.FontFile = JoinPath(config.HomeDir, "TARNO.FNT");
  else if (config.FontFile.find('/') == std::string::npos)
    config.FontFile = JoinPath(config.HomeDir, config.FontFile);
  if (config.LoadingBanner.find(' ') != std::string::npos && config.LoadingBanner.size() < config.DataBanner.size())
    config.LoadingBanner.resize(config.DataBanner.size(), ' ');
  if (!config.PortDefined) {
    ConsoleWriteLineAlways("A port has not been defined in TARNO.CNF");
    Terminate(Errorlevel::StartUpError);
  }
}
