/*
 * Loads TARNO.CNF into the run's Config. ReadConfigFile reads the file line by line and hands each
 * line to ApplyConfigLine. ApplyConfigLine looks the two-letter code up in the Directives table
 * and either cuts the value into a text field or calls that entry's own step to check, count or
 * convert it. A Fatal result closes the file and becomes the start-up problem; an unknown code
 * waits for a key, and then reading goes on. PostConfiguration completes the settings afterwards
 * and requires a port.
 */
#include "config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "console.h"
#include "panel.h"
#include "serial_port.h"
#include "screen.h"
#include "strings.h"

namespace {

// ExitKeyScanCode returns a letter's position here plus 16: Q at 0 gives 16, A at 14 gives 30 and
// Z at 28 gives 44. The dots are never found, since only A to Z are looked up.
constexpr const char* KeyLetters = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";
constexpr std::size_t CommandLength = 78;

std::string FaxTypeError(const std::string& letter) {
  return "Bad fax type [" + letter + "] must be \"Z\" or \"Q\"";
}

DirectiveResult Applied() { return {DirectiveResult::Applied, {}}; }
DirectiveResult Fatal(const std::string& message) { return {DirectiveResult::Fatal, message}; }

// Numbers are taken as given and cut to the field's width.
template <auto Field>
DirectiveResult SetNumber(Config& config, const std::string& value) {
  auto& field = config.*Field;
  field = static_cast<std::remove_reference_t<decltype(field)>>(TextToNumber(value));
  return Applied();
}

DirectiveResult ApplyPort(Config&, const std::string& value) {
  std::string problem = ApplyPortDirective(value);
  return problem.empty() ? Applied() : Fatal(problem);
}

DirectiveResult CheckedFaxType(Config&, const std::string& value) {
  std::string problem = ApplyFaxType(value);
  return problem.empty() ? Applied() : Fatal(problem);
}

// A rate given on the command line wins over the file's.
DirectiveResult ApplySpeed(Config& config, const std::string& value) {
  // A DteRate of 0 means no rate was given yet.
  if (config.DteRate == 0) config.DteRate = TextToNumber(value);
  return Applied();
}

DirectiveResult AddInitString(Config& config, const std::string& value) {
  if (config.InitCount >= MaxInitStrings) return Fatal("No more than [5] init strings allowed.");
  SetField(config.InitStrings[config.InitCount++], value, CommandLength);
  return Applied();
}

DirectiveResult ApplyCrashString(Config& config, const std::string& value) {
  // The errorlevel is read from the fourth character on, and only its low byte is checked and
  // stored: 266 passes as 10, while 9 or no number at all fails.
  int32_t level = value.size() > 3 ? TextToNumber(value.substr(3)) : 0;
  if ((level & 0xFF) < 10) return Fatal("Invalid errorlevel for crash string.");
  SetField(config.CrashString, value, 2);
  config.CrashErrorlevel = static_cast<uint8_t>(level);
  return Applied();
}

DirectiveResult AddEvent(Config& config, const std::string& value) {
  // Only the colon and comma positions are checked, not the digits.
  if (value.size() < 6 || value[2] != ':' || value[5] != ',')
    return Fatal("Improper event time [" + value + "] must be in format [hh:mm,xxx]");
  int32_t errorlevel = TextToNumber(value.substr(6));
  if ((errorlevel & 0xFF) < 10) return Fatal("Invalid errorlevel for event [" + value + "]");
  // For example 23:30,20 gives 1410 minutes and is accepted; 24:00 gives 1440 and is refused
  // below.
  int minutes = TextToNumber(value.substr(0, 2)) * 60 + TextToNumber(value.substr(3, 2));
  // Minutes 1440 and later never come round in a day: the event would never fire.
  if (minutes >= 24 * 60) return Fatal("Event time [" + value + "] must be before 24:00");
  // The table limit is checked last, so a full table is reported only for an event that is
  // otherwise valid.
  if (config.EventCount >= MaxEvents)
    return Fatal("No more than [" + NumberToText(MaxEvents) + "] events allowed.");
  EventEntry& entry = config.EventTable[config.EventCount++];
  entry.minutes = static_cast<uint16_t>(minutes);
  entry.errorlevel = static_cast<uint8_t>(errorlevel);
  entry.working = 0;
  return Applied();
}

// A node number given on the command line wins over the file's.
DirectiveResult ApplyNodeId(Config& config, const std::string& value) {
  // The value goes through a number and back, so the stored text is the number's own form, at most
  // three characters.
  if (config.NodeId.empty()) SetField(config.NodeId, NumberToText(TextToNumber(value)), 3);
  return Applied();
}

DirectiveResult ApplyExitKey(Config& config, const std::string& value) {
  // value has at least one character, because ApplyConfigLine passes on only lines longer than
  // three.
  int scan = ExitKeyScanCode(value[0]);
  if (scan == 0) return Fatal(std::string("Key [") + value[0] + "] must be A..Z");
  // The scan code, 16 to 44, picks the entry. The errorlevel is read from the third character on,
  // and is 0 when the value is no longer than two.
  config.ExitKeys[scan] = static_cast<uint8_t>(value.size() > 2 ? TextToNumber(value.substr(2)) : 0);
  return Applied();
}

// A sender given on the command line wins over the file's.
DirectiveResult ApplyBannerFrom(Config& config, const std::string& value) {
  if (config.BannerFrom.empty()) SetField(config.BannerFrom, value, 100);
  return Applied();
}

// $C, $F and $B are reserved; P2 has no effect in this build.
DirectiveResult NoEffect(Config&, const std::string&) { return Applied(); }

// One TARNO.CNF directive: either a text setting cut to its limit, or a step
// of its own for anything that checks, counts or converts its value.
struct Directive {
  std::string_view code;
  // When set, the value is cut to limit into this field and apply is not used.
  std::string Config::*text = nullptr;
  std::size_t limit = 0;
  DirectiveResult (*apply)(Config& config, const std::string& value) = nullptr;
};

// Each entry has either a text field or an apply step. The order counts, because SpansTwoCodes
// reads neighbouring codes from it.
constexpr Directive Directives[] = {
    {.code = "PO", .apply = ApplyPort},
    {.code = "FT", .apply = CheckedFaxType},
    {.code = "SP", .apply = ApplySpeed},
    {.code = "IN", .apply = AddInitString},
    {.code = "RI", .apply = SetNumber<&Config::RingsToAnswer>},
    {.code = "AN", .text = &Config::AnswerCommand, .limit = CommandLength},
    {.code = "DO", .text = &Config::DataBanner, .limit = CommandLength},
    {.code = "LO", .text = &Config::LoadingBanner, .limit = CommandLength},
    {.code = "EC", .text = &Config::EchoText, .limit = CommandLength},
    {.code = "SL", .apply = SetNumber<&Config::MinCallerSpeed>},
    {.code = "TS", .text = &Config::TooSlowText, .limit = CommandLength},
    {.code = "CM", .apply = ApplyCrashString},
    {.code = "EV", .apply = AddEvent},
    {.code = "PI", .apply = ApplyNodeId},
    {.code = "DS", .text = &Config::DialCommand, .limit = CommandLength},
    {.code = "MB", .apply = SetNumber<&Config::MaxBusyRetries>},
    {.code = "RP", .text = &Config::FaxDir, .limit = MaxPathLength},
    {.code = "TC", .text = &Config::ResetCommand, .limit = CommandLength},
    {.code = "SW", .apply = SetNumber<&Config::RetryWait>},
    {.code = "KY", .apply = ApplyExitKey},
    {.code = "DT", .apply = SetNumber<&Config::DialTimeout>},
    {.code = "ID", .text = &Config::StationId, .limit = 20},
    {.code = "BU", .text = &Config::BusyCommand, .limit = CommandLength},
    {.code = "FH", .text = &Config::BannerTemplate, .limit = 176},
    {.code = "FR", .apply = ApplyBannerFrom},
    {.code = "FF", .text = &Config::FontFile, .limit = MaxPathLength},
    {.code = "SS", .text = &Config::SetupCommand, .limit = CommandLength},
    {.code = "$C", .apply = NoEffect},
    {.code = "$F", .apply = NoEffect},
    {.code = "$B", .apply = NoEffect},
    {.code = "P2", .apply = NoEffect},
};

const Directive* FindDirective(const std::string& code) {
  for (const Directive& directive : Directives)
    if (directive.code == code) return &directive;
  return nullptr;
}

// A code with a dot that reads as the end of one code and the start of the
// next in the order above ("O.", ".F") has always been passed over without
// the unknown-directive prompt; files holding one keep loading unattended.
bool SpansTwoCodes(const std::string& code) {
  // Each neighbouring pair is tried both ways: for PO followed by FT, "O." and ".F" match. "2.",
  // after the last code, has no neighbour to pair with and does not match.
  for (std::size_t i = 0; i + 1 < std::size(Directives); ++i) {
    if (code[0] == Directives[i].code[1] && code[1] == '.') return true;
    if (code[0] == '.' && code[1] == Directives[i + 1].code[0]) return true;
  }
  return false;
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
  // Blank, short and comment lines, and lines without '=' as third character, are passed over with
  // an empty result and no prompt.
  if (line.size() <= 3 || line[2] != '=' || line[0] == ';') return {};
  // Only the code is upper-cased; the value keeps its case for the step that takes it.
  std::string code = UpperCase(line.substr(0, 2));
  std::string value = line.substr(3);
  const Directive* directive = FindDirective(code);
  if (!directive) {
    if (SpansTwoCodes(code)) return {};
    // The line number counts every line of the file, blank ones too, so it points at the line as
    // the file shows it.
    return {DirectiveResult::Unknown, "TARNO.CNF directive, line " + NumberToText(lineNumber)};
  }
  if (directive->text) {
    SetField(config.*directive->text, value, directive->limit);
    return Applied();
  }
  return directive->apply(config, value);
}

StartUpProblem ReadConfigFile() {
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
    return StartUpProblem::Message("\aUnable to open configuration file [" + name + "]");
  }
  std::string line;
  long lineNumber = 0;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (std::ferror(file)) {
      // errno is taken before fclose, which may set it again.
      int error = errno;
      std::fclose(file);
      StartUpProblem problem;
      problem.file = name;
      problem.readError = error;
      return problem;
    }
    // A last line without a newline is still applied; only the empty piece after a final newline
    // ends the loop.
    more = c != EOF;
    if (!more && line.empty()) break;
    // A carriage return before the newline is dropped, so files with CR LF line ends read the
    // same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    DirectiveResult result = ApplyConfigLine(line, ++lineNumber);
    if (result.kind == DirectiveResult::Unknown) UnknownItem(result.message, line);
    if (result.kind == DirectiveResult::Fatal) {
      std::fclose(file);
      return StartUpProblem::Message(result.message);
    }
  }
  std::fclose(file);
  return {};
}

std::string ApplyPortDirective(const std::string& text) {
  Config& config = TheRun().config;
  // Marked as defined before the port is checked; a failed port still makes ApplyPort return
  // Fatal.
  config.PortDefined = true;
  std::string s = UpperCase(text);
  SetField(config.PortText, s, 8);
  // A trailing '!' turns off the DTE switch for fax and is kept in PortText but not in PortName:
  // com2! gives COM2! and COM2.
  if (!s.empty() && s.back() == '!') {
    config.SwitchDteForFax = false;
    s.pop_back();
  }
  SetField(config.PortName, s, 8);
  PortStatus status = PortSpecify(s);
  if (!status.ok) return status.message;
  SetStatusField(StatusPortColumn, FitWidth(s, 7));
  return {};
}

std::string ApplyFaxType(const std::string& text) {
  std::string c = UpperCase(text.substr(0, 1));
  // Only the first letter counts, upper-cased; an empty value stores a space and is refused.
  TheRun().config.FaxType = c.empty() ? ' ' : c[0];
  if (c == "Q") {
    SetStatusField(StatusFaxTypeColumn, "QLII");
  } else if (c == "Z") {
    SetStatusField(StatusFaxTypeColumn, "ZFAX");
  } else {
    return FaxTypeError(c);
  }
  return {};
}

void UnknownItem(const std::string& what, const std::string& item) {
  ConsoleWriteLine("Unknown " + what + " [" + item + "]");
  ConsoleWrite("Press any key to continue...");
  if (ReadKeyCode() == 0) ReadKeyCode();  // an extended key's scan code
  ConsoleWriteLine("");
}

std::string PostConfiguration() {
  Config& config = TheRun().config;
  if (config.FontFile.empty())
    config.FontFile = JoinPath(config.HomeDir, "TARNO.FNT");
  else if (config.FontFile.find('/') == std::string::npos)
    config.FontFile = JoinPath(config.HomeDir, config.FontFile);
  // A loading banner that has a space and is shorter than the data banner is padded with spaces to
  // the data banner's length.
  if (config.LoadingBanner.find(' ') != std::string::npos && config.LoadingBanner.size() < config.DataBanner.size())
    config.LoadingBanner.resize(config.DataBanner.size(), ' ');
  // Checked after the adjustments above, so they are made even when the port is missing.
  if (!config.PortDefined) return "A port has not been defined in TARNO.CNF";
  return {};
}
