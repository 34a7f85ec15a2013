/*
 * Starts a run from its command-line parameters. Switches are read from the last parameter back,
 * and settings then come either from the command line or from a configuration file. After the logs
 * are opened, the first parameter picks a RunModes row. That row's flags turn on the modem class
 * and its job (rear end, send or host) takes over. PositionalCount starts at the number of
 * parameters and drops for each switch and for a "$" file name.
 */
#include "startup.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "clock.h"
#include "config.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "host_mode.h"
#include "modem_setup.h"
#include "modes.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "send_start.h"
#include "strings.h"

namespace {

std::string Param(int n) {  // parameter n (1-based) as given, empty when missing
  const auto& params = TheRun().state.params;
  return n >= 1 && n <= static_cast<int>(params.size()) ? params[static_cast<std::size_t>(n - 1)] : std::string();
}

// Returns the variable's value unchanged, or empty when it is unset. Callers upper-case it where
// needed.
std::string EnvUpper(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The text of a switch past its code and two more characters ("/PID:3"
// gives "3"): upper-cased, and as given for the texts that keep their case.
struct SwitchValue {
  // Both refer to strings owned by ApplySwitch and must not outlive that call.
  const std::string& upper;
  const std::string& asGiven;
};

// One command-line switch: a setting it turns on or off, or a step of its own.
struct CommandSwitch {
  std::string_view code;
  // When set, the switch stores value into this Config field and apply is not used.
  bool Config::*flag = nullptr;
  bool value = true;
  void (*apply)(Run& run, const SwitchValue& value) = nullptr;
};

// Matched on the first two characters after "/". The codes are all distinct, so order does not
// matter. Flag switches ignore any text after the code.
constexpr CommandSwitch Switches[] = {
    {.code = "NS", .flag = &Config::FaxMusic, .value = false},
    {.code = "NF", .flag = &Config::NotifyResident},
    {.code = "OU", .flag = &Config::UsrFirmware},
    {.code = "50", .apply = [](Run&, const SwitchValue&) { SetFiftyLines(true); }},
    {.code = "DW", .flag = &Config::NoTrainDelay},
    {.code = "ER", .flag = &Config::ExtendedResults},
    {.code = "NB", .flag = &Config::Banners, .value = false},
    {.code = "XB", .flag = &Config::MakeBanners, .value = false},
    {.code = "HB", .flag = &Config::WriteBannerText, .value = false},
    {.code = "NH", .flag = &Config::HopStatusBox, .value = false},
    {.code = "C1", .flag = &Config::ForceClass1},
    {.code = "ED", .apply = [](Run& run, const SwitchValue&) { run.logs.DateStamp = MakeDateStamp(true); }},
    {.code = "AT", .flag = &Config::ResumeAfterConnect},
    {.code = "PI",
     .apply = [](Run& run, const SwitchValue& v) {
       // "/PID:3" gives "3". It goes through TextToNumber and back to text into the
       // three-character NodeId.
       SetField(run.config.NodeId, NumberToText(TextToNumber(v.upper)), 3);
     }},
    {.code = "SM", .flag = &Config::MultiDocument},
    {.code = "SA", .flag = &Config::AssumeDataCaller},
    {.code = "30", .flag = &Config::Treat300},
    {.code = "DT", .apply = [](Run& run, const SwitchValue& v) { run.config.DteRate = TextToNumber(v.upper); }},
    {.code = "DI",
     .apply = [](Run& run, const SwitchValue& v) {
       // The cast keeps the low 8 bits, so 300 becomes 44.
       run.config.DisCapabilityByte = static_cast<uint8_t>(TextToNumber(v.upper));
     }},
    {.code = "FR",
     .apply = [](Run& run, const SwitchValue& v) {
       // Uses the text as given, so its case is kept. "My_Office" becomes "My Office", up to 100
       // characters.
       SetField(run.config.BannerFrom, UnderscoresToSpaces(v.asGiven), 100);
     }},
    {.code = "TO",
     .apply = [](Run& run, const SwitchValue& v) {
       SetField(run.config.BannerTo, UnderscoresToSpaces(v.asGiven), 100);
     }},
    {.code = "EX", .flag = &Config::ExarDle},
    {.code = "ME", .flag = &Config::MustEscape},
};

// s: the switch upper-cased without its "/"; original: the parameter as given.
void ApplySwitch(const std::string& s, const std::string& original) {
  Run& run = TheRun();
  const CommandSwitch* found = nullptr;
  // A switch of fewer than two characters is reported as unknown, like any unmatched code, and is
  // otherwise ignored.
  if (s.size() >= 2)
    for (const CommandSwitch& candidate : Switches)
      if (s.compare(0, 2, candidate.code) == 0) {
        found = &candidate;
        break;
      }
  if (!found) {
    UnknownItem("command line switch", "/" + s);
    return;
  }
  if (found->flag) {
    run.config.*found->flag = found->value;
    return;
  }
  // The value starts four characters in, so "DTE:38400" gives "38400". A shorter switch gives an
  // empty value.
  std::string upper = s.size() > 4 ? s.substr(4) : std::string();
  std::string asGiven = original.size() > 4 ? original.substr(4) : std::string();
  found->apply(run, {upper, asGiven});
}

// A start-up step that cannot go on ends the run.
void StopOn(const std::string& problem) {
  // An empty problem means the step succeeded.
  if (problem.empty()) return;
  ConsoleWriteLine(problem);
  Terminate(Errorlevel::StartUpError);
}

void ShowHelpScreen() {
  for (const std::string& line : HelpScreen()) ConsoleWriteLine(line);
}

// TARNO.CNF is not read: directory, port and fax type come from the command line.
void CommandLineConfiguration() {
  Config& config = TheRun().config;
  // Parameter 2 is the fax directory. The TARNO variable, when set, is the home directory instead
  // of it.
  SetField(config.FaxDir, Param(2), MaxPathLength);
  std::string home = EnvUpper("TARNO");
  SetField(config.HomeDir, home.empty() ? config.FaxDir : home, MaxPathLength);
  // Parameters 3 and 4 name the port and fax type. Either one being rejected ends the run.
  StopOn(ApplyPortDirective(Param(3)));
  StopOn(ApplyFaxType(Param(4)));
}

std::string DirectoryOf(const std::string& path) {
  // "/etc/tarno.cnf" gives "/etc", "/x" gives "/", and a name with no slash gives an empty string.
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

void FileConfiguration() {
  Run& run = TheRun();
  Config& config = run.config;
  const auto& params = run.state.params;
  // With more than one parameter, a last one starting with "$" names the configuration file. A
  // relative name is joined to the working directory, and home and fax directories become its
  // directory.
  if (params.size() > 1 && !params.back().empty() && params.back()[0] == '$') {
    run.state.PositionalCount--;
    std::string name = params.back().substr(1);
    if (name.find('/') == std::string::npos) {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) name = JoinPath(cwd, name);
    }
    SetField(config.ConfigFileName, name, MaxPathLength);
    SetField(config.HomeDir, DirectoryOf(config.ConfigFileName), MaxPathLength);
    config.FaxDir = config.HomeDir;
  } else {
    SetField(config.HomeDir, EnvUpper("TARNO"), MaxPathLength);
    config.FaxDir = config.HomeDir;
    // Without the TARNO variable there is nowhere to find TARNO.CNF, so the run ends.
    if (config.HomeDir.empty()) {
      MoveCursor(1, 11);
      ConsoleWriteLine("\aTARNO environment variable not set to path that contains TARNO.CNF file.");
      Terminate(Errorlevel::StartUpError);
    }
    config.ConfigFileName = JoinPath(config.HomeDir, "TARNO.CNF");
  }
  StartUpProblem problem = ReadConfigFile();
  // A read error is reported through IoFailure. Any other problem message stops the run.
  if (problem.readError != 0) IoFailure(problem.file, problem.readError, false);
  StopOn(problem.message);
}

bool UsesCommandLineConfiguration(const std::string& p) {
  // True for a second character of F, as in "/FAX", or a sixth of '*', as in "/HOST*".
  return (p.size() > 1 && (p[1] == 'F' || p[1] == 'f')) || (p.size() > 5 && p[5] == '*');
}

// The first parameter's text after the mode's name.
void ApplyModeArgument(const RunModeRow& row, const std::string& s) {
  Run& run = TheRun();
  Config& config = run.config;
  // end is the length of the mode's name, so s[end] is the character just after it. "/FAX:MY_ID"
  // takes the station id from index 5.
  const std::size_t end = row.name.size();
  const bool colonFollows = s.size() > end && s[end] == ':';
  switch (row.argument) {
    case ModeArgument::None:
      break;
    case ModeArgument::StationId:
      if (colonFollows) SetStationIdFromSwitch(static_cast<int>(end) + 1);
      break;
    case ModeArgument::OkWait: {
      // Only the wait for OK before the pages takes it: every other short
      // wait of the call keeps the mode's own.
      std::string first = Param(1);
      // The number after the first colon of parameter 1, so "/FAST:30" gives 30, kept to 8 bits.
      std::size_t colon = first.find(':');
      if (colon != std::string::npos)
        config.OkWaitBeforePages = static_cast<uint8_t>(TextToNumber(first.substr(colon + 1)));
      break;
    }
    case ModeArgument::MaxSpeed:
      if (colonFollows) {
        std::string text = s.substr(end + 1);
        // "/SEND:9600" gives index 3. A speed not in the list ends the run.
        int index = MaxDceIndex(text);
        if (index < 0) {
          ConsoleWriteLine("Cannot fax at [" + text + "]");
          LogEvent("bad fax send speed [" + text + "]");
          Terminate(Errorlevel::StartUpError);
        }
        config.MaxSpeedIndex = static_cast<uint8_t>(index);
      }
      break;
    case ModeArgument::HostOptions: {
      // "/HOST*:600" sets SilentAnswer and an IdleLimit of 600. With no colon the limit is 0.
      config.SilentAnswer = s.size() > end && s[end] == '*';
      std::size_t colon = s.find(':');
      config.IdleLimit = colon == std::string::npos ? 0 : static_cast<uint16_t>(TextToNumber(s.substr(colon + 1)));
      break;
    }
  }
}

void Dispatch() {
  Run& run = TheRun();
  Config& config = run.config;
  std::string s = UpperCase(Param(1));
  // An unknown first parameter ends the run with StartUpError.
  const RunModeRow* row = FindRunMode(s);
  if (!row) {
    ConsoleWriteLine("Invalid switch [" + s + "]");
    ConsoleWriteLine("Consult documentation or type \"TARNO\" for a little help.");
    Terminate(Errorlevel::StartUpError);
  }
  run.state.RunMode = row->mode;
  // The row's class and ZyXEL flags only turn settings on, never off. A nonzero row wait replaces
  // OkWaitSeconds.
  if (row->class1) config.Class1 = true;
  if (row->class20) config.Class20 = true;
  if (row->zyxel) config.ZyxelMode = true;
  if (row->okWaitSeconds != 0) config.OkWaitSeconds = row->okWaitSeconds;
  ApplyModeArgument(*row, s);
  switch (row->job) {
    case ModeJob::RearEnd:
      RearEndStart();
    case ModeJob::Send:
      SetStatusField(StatusModeColumn, "Send Mode");
      UseSendPhaseTexts();
      SendStart();
    case ModeJob::Host:
      HeaderPanel();
      HostLoop();
  }
}

}  // namespace

// Which of the names comes first matters: "/FCOS" and "/FCON" are whole
// parameters, any other "/FCO..." is the fast Class 2.0 mode.
constexpr RunModeRow RunModes[] = {
    // name, whole, mode, Class 1, Class 2.0, ZyXEL, OK wait, argument, job
    {"/FAX", false, RearFax, false, false, false, 0, ModeArgument::StationId, ModeJob::RearEnd},
    {"/FCOS", true, RearSlow, false, true, false, 0, ModeArgument::None, ModeJob::RearEnd},
    {"/FCON", true, RearSlow, false, false, false, 0, ModeArgument::None, ModeJob::RearEnd},
    {"/FCO", false, RearFast, false, true, false, 20, ModeArgument::OkWait, ModeJob::RearEnd},
    {"/FHAY", false, RearClass1, true, false, false, 0, ModeArgument::StationId, ModeJob::RearEnd},
    {"/FAST", false, RearFast, false, false, false, 20, ModeArgument::OkWait, ModeJob::RearEnd},
    {"/FZYX", true, RearSlow, false, false, true, 0, ModeArgument::None, ModeJob::RearEnd},
    {"/SEND", false, SendMode, false, false, false, 0, ModeArgument::MaxSpeed, ModeJob::Send},
    {"/INIT", true, InitMode, false, false, false, 0, ModeArgument::None, ModeJob::Host},
    {"/RING", true, RingMode, false, false, false, 0, ModeArgument::None, ModeJob::Host},
    {"/HOST", false, HostMode, false, false, false, 0, ModeArgument::HostOptions, ModeJob::Host},
};

const RunModeRow* FindRunMode(const std::string& upper) {
  // The first match in table order wins. Whole rows need an exact match, and others match as a
  // prefix, so "/FCOSX" fails "/FCOS" and is taken by "/FCO".
  for (const RunModeRow& row : RunModes)
    if (row.whole ? upper == row.name : upper.compare(0, row.name.size(), row.name) == 0) return &row;
  return nullptr;
}

const std::vector<std::string>& HelpScreen() {
  static const std::vector<std::string> lines = {
      "\a[TARNO 1.40]  No command line parameters has been specified.",
      "",
      "/HOST         Frontend mode, TARNO answers the phone itself",
      "",
      "TARNO /FAX C:\\TARNO\\MYFAXES 1 Z",
      "              example having another program shell to TARNO in rear end",
      "              (hot) mode and save faxes in \"ZFAX\" format with Supra on COM1",
      "",
      "      /FAX    Response = \"FAX\" (e.g. Supra, Zoom, ZyXEL, Supra LC)",
      "      /FHAY   Class 1, \"FAX\", (e.g. Hayes 288)",
      "      /FAST   Class 2, \"+FCON\", fast machine (e.g. PPI)",
      "      /FCON   Class 2, \"+FCON\", slow machine (e.g. PPI)",
      "      /FCO    Class 2.0, \"+FCO\", fast machine (e.g. USR 216)",
      "      /FCOS   Class 2.0, \"+FCO\", slow machine (e.g. USR 216)",
      "      /FZYX   ZyXEL, slow machine",
      "",
      "/INIT         causes TARNO to initialize the modem, then exit",
      "/SEND:maxdce filename phonenumber",
      "              sends \"filename\" to \"phonenumber\", \"maxdce\" is optional",
      "              parameter that limits maximum fax speed to \"maxdce\"; note",
      "              that \"filename\" must already be in fax image format",
  };
  return lines;
}

int MaxDceIndex(const std::string& text) {
  // Only an exact match counts, giving an index from 0 (2400) to 5 (14400). Anything else gives
  // -1.
  static const char* names[] = {"2400", "4800", "7200", "9600", "12000", "14400"};
  for (int i = 5; i >= 0; --i)
    if (text == names[i]) return i;
  return -1;
}

std::string UnderscoresToSpaces(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

void SetStationIdFromSwitch(int skip) {
  std::string s = UpperCase(Param(1));
  // Parameter 1 is upper-cased and the first skip characters are dropped. At most 20 characters
  // are kept, with underscores becoming spaces.
  std::string rest = static_cast<int>(s.size()) > skip ? s.substr(static_cast<std::size_t>(skip)) : std::string();
  SetField(TheRun().config.StationId, UnderscoresToSpaces(CutTo(rest, 20)), 20);
}

namespace {

// Linux paths start with "/" as switches do: a parameter holding a further "/"
// is a path, unless it is a banner text switch whose text may hold one.
bool IsSwitch(const std::string& upper) {
  // "/NS" is a switch, "/home/fax" is not, and "/FR:A/B" is. A lone "/" is not.
  if (upper.size() <= 1 || upper[0] != '/') return false;
  if (upper.find('/', 1) == std::string::npos) return true;
  return upper.size() > 3 && (upper.compare(1, 2, "FR") == 0 || upper.compare(1, 2, "TO") == 0) &&
         (upper[3] == ':' || upper[3] == '=');
}

}  // namespace

void ParseSwitches() {
  Run& run = TheRun();
  const auto& params = run.state.params;
  // Runs from the last parameter down to the second, so the first parameter, the mode, is never
  // treated as a switch.
  for (std::size_t i = params.size(); i >= 2; --i) {
    const std::string& original = params[i - 1];
    std::string s = UpperCase(original);
    if (!IsSwitch(s)) continue;
    s.erase(0, 1);
    run.state.PositionalCount--;
    // "/Q" sets quiet level 1 and "/QQ" sets level 2. The title is still written.
    if (s[0] == 'Q') {
      ConsoleWriteLineAlways(ProgramTitle);
      Screen().QuietLevel = s.size() > 1 && s[1] == 'Q' ? 2 : 1;
    } else {
      ApplySwitch(s, original);
    }
  }
}

void StartUp(const std::vector<std::string>& params) {
  ResetRun();
  Run& run = TheRun();
  // Every way out while the modem is in use puts it back as it was found.
  run.steps.resetModem = ResetModemForExit;
  ScreenInit();
  ClearConsole();
  run.logs.DateStamp = MakeDateStamp(false);
  run.state.params = params;
  run.state.PositionalCount = static_cast<uint8_t>(params.size());
  ParseSwitches();
  SetColour(ColourPlain);
  // A quiet switch alone names no job either.
  if (params.empty() || (params.size() == 1 && UpperCase(params[0]).rfind("/Q", 0) == 0)) {
    ShowHelpScreen();
    ImmediateStop();
  }
  // FAX=debug in any case turns on the debug log.
  if (UpperCase(EnvUpper("FAX")) == "DEBUG") run.config.DebugLog = true;
  run.config.ExitKeys.fill(1);
  if (UsesCommandLineConfiguration(params[0]))
    CommandLineConfiguration();
  else
    FileConfiguration();
  if (std::string problem = PostConfiguration(); !problem.empty()) {
    ConsoleWriteLineAlways(problem);
    Terminate(Errorlevel::StartUpError);
  }
  StopOn(OpenLogs());
  ResetElapsed();
  if (run.config.DebugLog) {
    DebugPlain("");
    DebugPlain(ProgramVersion);
  }
  std::string first = UpperCase(params[0]);
  // For rear modes, the status line shows "Rear" plus the parameter as given, fitted to nine
  // characters, such as "Rear/FAX".
  if (first.size() > 1 && first[1] == 'F') SetStatusField(StatusModeColumn, FitWidth("Rear" + params[0], 9));
  Dispatch();
  // Reached only if the job returns.
  Terminate(Errorlevel::Ended);
}
