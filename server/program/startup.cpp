#include "startup.h"

#include <unistd.h>

#include <cstdlib>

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

constexpr const char* SwitchList = "NS.NF.OU.50.DW.ER.NB.XB.HB.NH.C1.ED.AT.PI.SM.SA.30.DT.DI.FR.TO.EX.ME";

std::string Param(int n) {  // parameter n (1-based) as given, empty when missing
  const auto& params = TheRun().state.params;
  return n >= 1 && n <= static_cast<int>(params.size()) ? params[static_cast<std::size_t>(n - 1)] : std::string();
}

std::string EnvUpper(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

void ApplySwitch(const std::string& s, const std::string& original) {
  Config& config = TheRun().config;
  std::size_t pos = std::string(SwitchList).find(s.substr(0, 2));
  if (s.size() < 2 || pos == std::string::npos || pos % 3 != 0) {
    UnknownItem("command line switch", "/" + s);
    return;
  }
  std::string fromSixth = s.size() > 4 ? s.substr(4) : std::string();       // after "/", code and two more
  std::string fromFifth = original.size() > 4 ? original.substr(4) : std::string();  // own case, after "/XX:"
  switch (pos / 3) {
    case 0: config.FaxMusic = false; break;
    case 1: config.NotifyResident = true; break;
    case 2: config.UsrFirmware = true; break;
    case 3: SetFiftyLines(true); break;
    case 4: config.NoTrainDelay = true; break;
    case 5: config.ExtendedResults = true; break;
    case 6: config.Banners = false; break;
    case 7: config.MakeBanners = false; break;
    case 8: config.WriteBannerText = false; break;
    case 9: config.HopStatusBox = false; break;
    case 10: config.ForceClass1 = true; break;
    case 11: TheRun().logs.DateStamp = MakeDateStamp(true); break;
    case 12: config.ResumeAfterConnect = true; break;
    case 13: SetField(config.NodeId, NumberToText(TextToNumber(fromSixth)), 3); break;
    case 14: config.MultiDocument = true; break;
    case 15: config.AssumeDataCaller = true; break;
    case 16: config.Treat300 = true; break;
    case 17: config.DteRate = TextToNumber(fromSixth); break;
    case 18: config.DisCapabilityByte = static_cast<uint8_t>(TextToNumber(fromSixth)); break;
    case 19: SetField(config.BannerFrom, UnderscoresToSpaces(fromFifth), 100); break;
    case 20: SetField(config.BannerTo, UnderscoresToSpaces(fromFifth), 100); break;
    case 21: config.ExarDle = true; break;
    case 22: config.MustEscape = true; break;
  }
}

void ShowHelpScreen() {
  for (const std::string& line : HelpScreen()) ConsoleWriteLine(line);
}

// TARNO.CNF is not read: directory, port and fax type come from the command line.
void CommandLineConfiguration() {
  Config& config = TheRun().config;
  SetField(config.FaxDir, Param(2), MaxPathLength);
  std::string home = EnvUpper("TARNO");
  SetField(config.HomeDir, home.empty() ? config.FaxDir : home, MaxPathLength);
  ApplyPortDirective(Param(3));
  ApplyFaxType(Param(4));
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

void FileConfiguration() {
  Run& run = TheRun();
  Config& config = run.config;
  const auto& params = run.state.params;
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
    if (config.HomeDir.empty()) {
      MoveCursor(1, 11);
      ConsoleWriteLine("\aTARNO environment variable not set to path that contains TARNO.CNF file.");
      Terminate(Errorlevel::StartUpError);
    }
    config.ConfigFileName = JoinPath(config.HomeDir, "TARNO.CNF");
  }
  ReadConfigFile();
}

bool UsesCommandLineConfiguration(const std::string& p) {
  return (p.size() > 1 && (p[1] == 'F' || p[1] == 'f')) || (p.size() > 5 && p[5] == '*');
}

void Dispatch() {
  Run& run = TheRun();
  Config& config = run.config;
  std::string s = UpperCase(Param(1));
  auto starts = [&](const char* prefix) { return s.rfind(prefix, 0) == 0; };
  uint8_t& mode = run.state.RunMode;
  if (starts("/FAX")) {
    mode = RearFax;
    if (s.size() > 4 && s[4] == ':') SetStationIdFromSwitch(5);
  } else if (s == "/FCOS") {
    mode = RearSlow;
    config.Class20 = true;
  } else if (s == "/FCON") {
    mode = RearSlow;
  } else if (starts("/FCO")) {
    mode = RearFast;
    config.Class20 = true;
    config.OkWaitSeconds = 20;
  } else if (starts("/FHAY")) {
    mode = RearClass1;
    config.Class1 = true;
    if (s.size() > 5 && s[5] == ':') SetStationIdFromSwitch(6);
  } else if (starts("/FAST")) {
    mode = RearFast;
    config.OkWaitSeconds = 20;
  } else if (s == "/FZYX") {
    mode = RearSlow;
    config.ZyxelMode = true;
  } else if (starts("/SEND")) {
    mode = SendMode;
    if (s.size() > 5 && s[5] == ':') {
      std::string text = s.substr(6);
      int index = MaxDceIndex(text);
      if (index < 0) {
        ConsoleWriteLine("Cannot fax at [" + text + "]");
        LogEvent("bad fax send speed [" + text + "]");
        Terminate(Errorlevel::StartUpError);
      }
      config.MaxSpeedIndex = static_cast<uint8_t>(index);
    }
    SetStatusField(StatusModeColumn, "Send Mode");
    UseSendPhaseTexts();
    SendStart();
  } else if (s == "/INIT" || s == "/RING" || starts("/HOST")) {
    HeaderPanel();
    if (s == "/INIT") {
      mode = InitMode;
    } else if (s == "/RING") {
      mode = RingMode;
    } else {
      mode = HostMode;
      config.SilentAnswer = s.size() > 5 && s[5] == '*';
      std::size_t colon = s.find(':');
      config.IdleLimit = colon == std::string::npos ? 0 : static_cast<uint16_t>(TextToNumber(s.substr(colon + 1)));
    }
    HostLoop();
  } else {
    ConsoleWriteLine("Invalid switch [" + s + "]");
    ConsoleWriteLine("Consult documentation or type \"TARNO\" for a little help.");
    Terminate(Errorlevel::StartUpError);
  }
  RearEndStart();
}

}  // namespace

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
  std::string rest = static_cast<int>(s.size()) > skip ? s.substr(static_cast<std::size_t>(skip)) : std::string();
  SetField(TheRun().config.StationId, UnderscoresToSpaces(CutTo(rest, 20)), 20);
}

namespace {

// Linux paths start with "/" as switches do: a parameter holding a further "/"
// is a path, unless it is a banner text switch whose text may hold one.
bool IsSwitch(const std::string& upper) {
  if (upper.size() <= 1 || upper[0] != '/') return false;
  if (upper.find('/', 1) == std::string::npos) return true;
  return upper.size() > 3 && (upper.compare(1, 2, "FR") == 0 || upper.compare(1, 2, "TO") == 0) &&
         (upper[3] == ':' || upper[3] == '=');
}

}  // namespace

void ParseSwitches() {
  Run& run = TheRun();
  const auto& params = run.state.params;
  for (std::size_t i = params.size(); i >= 2; --i) {
    const std::string& original = params[i - 1];
    std::string s = UpperCase(original);
    if (!IsSwitch(s)) continue;
    s.erase(0, 1);
    run.state.PositionalCount--;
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
  if (UpperCase(EnvUpper("FAX")) == "DEBUG") run.config.DebugLog = true;
  run.config.ExitKeys.fill(1);
  if (UsesCommandLineConfiguration(params[0]))
    CommandLineConfiguration();
  else
    FileConfiguration();
  PostConfiguration();
  OpenLogs();
  ResetElapsed();
  if (run.config.DebugLog) {
    DebugPlain("");
    DebugPlain(ProgramVersion);
  }
  std::string first = UpperCase(params[0]);
  if (first.size() > 1 && first[1] == 'F') SetStatusField(StatusModeColumn, FitWidth("Rear" + params[0], 9));
  Dispatch();
  Terminate(Errorlevel::Ended);
}
