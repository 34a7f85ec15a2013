// TARNO started as a batch file would start it: parameters, environment,
// TARNO.CNF in a directory; judged by its output, its files and its exit code.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "run_program.h"

namespace {

// A pseudo-terminal standing in for COM2, so that PO=2 opens a real line.
struct VirtualPort {
  // These stay -1, and path stays empty, when openpty fails.
  int master = -1, slave = -1;
  std::string path;
  VirtualPort() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  // Both ends stay open for the port's lifetime, so the device exists whenever a run opens it.
  ~VirtualPort() {
    close(master);
    close(slave);
  }
};

// Each Home is a new temporary directory, and Config writes TARNO.CNF into it.
struct Home {
  std::string dir = MakeTempDir("home");
  std::string File(const std::string& name) const { return dir + "/" + name; }
  void Config(const std::string& text) const { WriteFile(File("TARNO.CNF"), text); }
};

// Runs the built program with TARNO_PORT_1 and TARNO_PORT_2 both naming one pseudo-terminal,
// created on the first call and shared by every later run. With a home, TARNO and the working
// directory are that home, replacing any TARNO passed in env. Without one, TARNO is listed for
// unsetting, so the run finds it missing.
ProgramResult Tarno(const std::vector<std::string>& args, const Home* home = nullptr, std::string input = "",
                    std::map<std::string, std::string> env = {}) {
  static VirtualPort port;
  ProgramRun run;
  run.program = TARNO_PROGRAM;
  run.args = args;
  run.env = std::move(env);
  run.env["TARNO_PORT_2"] = port.path;
  run.env["TARNO_PORT_1"] = port.path;
  if (home) {
    run.env["TARNO"] = home->dir;
    run.workDir = home->dir;
  }
  run.unsetEnv = {"FAX"};
  if (!home) run.unsetEnv.push_back("TARNO");
  run.input = std::move(input);
  return RunProgram(run);
}

// Bell characters are dropped before comparing, so tests that use Plain do not depend on where the
// program rings.
std::string Plain(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
  return text;
}

const char* HelpText =
    "[TARNO 1.40]  No command line parameters has been specified.\n"
    "\n"
    "/HOST         Frontend mode, TARNO answers the phone itself\n"
    "\n"
    "TARNO /FAX C:\\TARNO\\MYFAXES 1 Z\n"
    "              example having another program shell to TARNO in rear end\n"
    "              (hot) mode and save faxes in \"ZFAX\" format with Supra on COM1\n"
    "\n"
    "      /FAX    Response = \"FAX\" (e.g. Supra, Zoom, ZyXEL, Supra LC)\n"
    "      /FHAY   Class 1, \"FAX\", (e.g. Hayes 288)\n"
    "      /FAST   Class 2, \"+FCON\", fast machine (e.g. PPI)\n"
    "      /FCON   Class 2, \"+FCON\", slow machine (e.g. PPI)\n"
    "      /FCO    Class 2.0, \"+FCO\", fast machine (e.g. USR 216)\n"
    "      /FCOS   Class 2.0, \"+FCO\", slow machine (e.g. USR 216)\n"
    "      /FZYX   ZyXEL, slow machine\n"
    "\n"
    "/INIT         causes TARNO to initialize the modem, then exit\n"
    "/SEND:maxdce filename phonenumber\n"
    "              sends \"filename\" to \"phonenumber\", \"maxdce\" is optional\n"
    "              parameter that limits maximum fax speed to \"maxdce\"; note\n"
    "              that \"filename\" must already be in fax image format\n";

// Help comes with exit code 0, and the /Q case shows it is given before any log is opened.
TEST(StartUp, NoParametersShowsTheHelpScreenAndExitsZero) {
  ProgramResult r = Tarno({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Plain(r.output), HelpText);
  // Parameter 1 is never a switch, so /Q alone still asks for help.
  Home home;
  r = Tarno({"/Q"}, &home);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Plain(r.output), HelpText);
  EXPECT_FALSE(FileExists(home.File("TARNO.LOG")));
}

// Each start-up error here exits with errorlevel 0 and prints only its message: TARNO unset,
// TARNO.CNF missing or a directory, an invalid switch, and a log name taken by a directory.
TEST(StartUp, StartUpErrorsEndWithTheirTextAndErrorlevelZero) {
  Home home;
  ProgramResult r = Tarno({"/HOST"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Plain(r.output), "TARNO environment variable not set to path that contains TARNO.CNF file.\n");

  r = Tarno({"/HOST"}, &home);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Plain(r.output), "Unable to open configuration file [" + home.File("TARNO.CNF") + "]\n");
  // A directory in its place is no configuration file either.
  std::filesystem::create_directory(home.File("TARNO.CNF"));
  r = Tarno({"/HOST"}, &home);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Plain(r.output), "Unable to open configuration file [" + home.File("TARNO.CNF") + "]\n");
  std::filesystem::remove(home.File("TARNO.CNF"));

  home.Config("PO=2\n");
  r = Tarno({"/NOPE"}, &home);
  EXPECT_EQ(r.exitCode, 0);
  // This is compared without Plain, so this output must contain no bell.
  EXPECT_EQ(r.output,
            "Invalid switch [/NOPE]\n"
            "Consult documentation or type \"TARNO\" for a little help.\n");

  // A log that cannot be made (a directory holds its name) ends the run
  // before anything is logged.
  Home unloggable;
  unloggable.Config("PO=2\n");
  std::filesystem::create_directory(unloggable.File("TARNO.LOG"));
  r = Tarno({"/INIT"}, &unloggable);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Plain(r.output), "Error [21] creating log file [" + unloggable.File("TARNO.LOG") + "]\n");
}

// Each bad TARNO.CNF stops an /INIT run with one line and exit code 0, before TARNO.LOG exists.
TEST(StartUp, DirectiveErrorsStopTheRunWithTheirMessages) {
  std::string sixEvents;
  // This builds 21 lines, from 01:00 to 01:20, which is one more than the 20 events allowed.
  for (int i = 0; i < 21; ++i) sixEvents += "EV=01:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",50\n";
  struct Case {
    std::string config, message;
  } cases[] = {
      {"PO=2\nFT=X\n", "Bad fax type [X] must be \"Z\" or \"Q\""},
      {"PO=2\nIN=1\nIN=2\nIN=3\nIN=4\nIN=5\nIN=6\n", "No more than [5] init strings allowed."},
      {"PO=2\nCM=ZZ 8\n", "Invalid errorlevel for crash string."},
      {"PO=2\nEV=23:30,5\n", "Invalid errorlevel for event [23:30,5]"},
      {"PO=2\nEV=2330,50\n", "Improper event time [2330,50] must be in format [hh:mm,xxx]"},
      {"PO=2\nEV=24:00,50\n", "Event time [24:00,50] must be before 24:00"},
      {"PO=2\n" + sixEvents, "No more than [20] events allowed."},
      {"PO=2\nKY=1,20\n", "Key [1] must be A..Z"},
      {"; only a comment\n", "A port has not been defined in TARNO.CNF"},
      {"PO=5\n", "DOS/TARNO/UART1: Need to specify address and IRQ for Port [5]"},
      {"PO=3F8X0\n", "DOS/TARNO/UART1: Custom IRQs must be between 1 and 15, [0]"},
  };
  for (const Case& c : cases) {
    Home home;
    home.Config(c.config);
    ProgramResult r = Tarno({"/INIT"}, &home);
    EXPECT_EQ(r.exitCode, 0) << c.config;
    EXPECT_EQ(r.output, c.message + "\n") << c.config;
    EXPECT_FALSE(FileExists(home.File("TARNO.LOG"))) << "logs open only after the configuration";
  }
}

TEST(StartUp, UnknownItemsWaitForAKeyAndTheRunGoesOn) {
  Home home;
  home.Config("PO=2\n\nZZ=1\n");
  ProgramResult r = Tarno({"/SEND:1", "x", "y", "/ZZ"}, &home, "x");
  EXPECT_EQ(r.output,
            "Unknown command line switch [/ZZ]\n"
            "Press any key to continue...\n"
            "Unknown TARNO.CNF directive, line 3 [ZZ=1]\n"
            "Press any key to continue...\n"
            "Cannot fax at [1]\n");
  EXPECT_EQ(r.exitCode, 0);
}

// The fax type is the fourth parameter, X here, and is rejected with the same message FT=X gives
// in a file.
TEST(StartUp, RearEndModesTakeTheirSettingsFromTheCommandLine) {
  Home home;  // no TARNO.CNF: the rear-end modes never read it
  ProgramResult r = Tarno({"/FAX", home.dir, "1", "X"}, &home);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "Bad fax type [X] must be \"Z\" or \"Q\"\n");
}

// The refused speed is both printed and logged after the stamp's two spaces.
TEST(StartUp, ABadSendSpeedIsLoggedAndRefused) {
  Home home;
  home.Config("PO=2\n");
  ProgramResult r = Tarno({"/SEND:9601", "FAX0001.FAX", "5551234"}, &home);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "Cannot fax at [9601]\n");
  EXPECT_NE(ReadFile(home.File("TARNO.LOG")).find("  bad fax send speed [9601]\n"), std::string::npos);
}

// /PID:3 wins over PI=7 in naming TARNO3.LOG, and FAX=debug in the environment adds DEBUG3.LOG,
// holding a blank line and the version.
TEST(StartUp, NodeNumberAndDebugSwitchNameTheLogs) {
  Home home;
  home.Config("PO=2\nPI=7\n");
  ProgramResult r = Tarno({"/SEND:1", "x", "y", "/PID:3"}, &home, "", {{"FAX", "debug"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(FileExists(home.File("TARNO3.LOG")));
  EXPECT_EQ(ReadFile(home.File("DEBUG3.LOG")), "\n1.40\n");
  EXPECT_FALSE(FileExists(home.File("TARNO7.LOG")));
}

// The expected stamp is today's date, day first with its trailing space, 9 characters in all,
// computed from local time.
TEST(StartUp, DayFirstSwitchTurnsTheDateStamp) {
  Home home;
  home.Config("PO=2\n");
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char dayFirst[16];
  std::strftime(dayFirst, sizeof dayFirst, "%d-%m-%y ", &parts);
  Tarno({"/SEND:1", "x", "y", "/ED"}, &home);
  EXPECT_EQ(ReadFile(home.File("TARNO.LOG")).substr(0, 9), dayFirst);
}

// The output for /Q and for /QQ is compared whole, without Plain.
TEST(StartUp, QuietLevelsShowOnlyWhatTheyShould) {
  Home home;
  home.Config("PO=2\n");
  // /Q: the banner line, then each log text once without stamps.
  ProgramResult r = Tarno({"/SEND:1", "x", "y", "/Q"}, &home);
  EXPECT_EQ(r.output, "TARNO 1.40\nbad fax send speed [1]\n");
  r = Tarno({"/SEND:1", "x", "y", "/QQ"}, &home);
  EXPECT_EQ(r.output, "TARNO 1.40\n");
}

// "$OTHER.CNF" names the configuration file, which is read from the home; TARNO.LOG appears only
// if that file, which sets PO=2, was read.
TEST(StartUp, ConfigurationPathParameterNamesTheHome) {
  Home home;
  WriteFile(home.File("OTHER.CNF"), "PO=2\n");
  ProgramResult r = Tarno({"/SEND:1", "x", "y", "$OTHER.CNF"}, &home, "", {{"TARNO", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(FileExists(home.File("TARNO.LOG"))) << r.output;
}

// Writes to /dev/full fail with no space left on the device. Unlike the start-up errors, this run
// ends with exit code 101, and its message names the log file and the system's error text.
TEST(StartUp, ALogThatCannotBeWrittenEndsTheRunNamingTheFile) {
  Home home;
  home.Config("PO=2\n");
  ASSERT_EQ(symlink("/dev/full", home.File("TARNO.LOG").c_str()), 0);
  ProgramResult r = Tarno({"/SEND:1", "x", "y"}, &home);
  EXPECT_EQ(r.exitCode, 101);
  EXPECT_NE(r.output.find("Error writing file [" + home.File("TARNO.LOG") + "]: No space left on device"),
            std::string::npos)
      << r.output;
}

}  // namespace
