// TARNO.CNF lines, command-line switches and the run mode applied to the run's settings.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "config.h"
#include "exits.h"
#include "run.h"
#include "screen.h"
#include "startup.h"

namespace {

// Every test starts from a reset run on a headless screen, with a fresh pseudo-terminal whose
// device name is exported as TARNO_PORT_2 for the tests that define PO=2.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenInit(ScreenOutput::Headless);
    ResetRun();
    char name[256];
    // openpty writes the device path into name; a failed ASSERT here returns from SetUp, and the
    // test body is then not run.
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    // The last argument 1 overwrites whatever value the previous test exported.
    setenv("TARNO_PORT_2", name, 1);
  }
  // If openpty failed, the descriptors are still -1 and close merely returns an error.
  void TearDown() override {
    unsetenv("TARNO_PORT_2");
    close(master_);
    close(slave_);
  }
  // Numbers the lines from 1, as a file would, and fails on any Fatal result, while Skipped and
  // Unknown lines pass through. A failed ASSERT returns only from this helper, so the lines after
  // a fatal one are not applied but the test itself goes on.
  void Lines(const std::vector<std::string>& lines) {
    long n = 0;
    for (const auto& line : lines) {
      DirectiveResult r = ApplyConfigLine(line, ++n);
      ASSERT_NE(r.kind, DirectiveResult::Fatal) << line << ": " << r.message;
    }
  }
  // PositionalCount starts as the full parameter count, narrowed to uint8_t, and ParseSwitches
  // lowers it: the eight parameters in SwitchValuesWinOverTheFile leave 1.
  void Switches(std::vector<std::string> params) {
    TheRun().state.params = std::move(params);
    TheRun().state.PositionalCount = static_cast<uint8_t>(TheRun().state.params.size());
    ParseSwitches();
  }
  int master_ = -1, slave_ = -1;
};

// Codes match in either case. A directive must start in column one, its value must not be empty,
// and a semicolon marks a comment. Trailing blanks are allowed, and an unknown code is reported as
// Unknown rather than being fatal.
TEST_F(ConfigTest, WhichLinesAreDirectives) {
  struct Case {
    const char* line;
    DirectiveResult::Kind kind;
  } cases[] = {
      {"po=2", DirectiveResult::Applied},    {"  PO=2", DirectiveResult::Skipped},
      {"PO=", DirectiveResult::Skipped},     {";PO=2", DirectiveResult::Skipped},
      {"PO=2   ", DirectiveResult::Applied},  {"XX=1", DirectiveResult::Unknown},
      {"O.=1", DirectiveResult::Skipped},    {"$C=anything", DirectiveResult::Applied},
      {"P2=3", DirectiveResult::Applied},    {"", DirectiveResult::Skipped},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyConfigLine(c.line, 1).kind, c.kind) << c.line;
  // The message names the line number it was given, not the line's text.
  EXPECT_EQ(ApplyConfigLine("XX=1", 7).message, "TARNO.CNF directive, line 7");
}

// PO=2! keeps its text in PortText, while PortName drops the "!". EV=23:30 becomes 23 * 60 + 30 =
// 1410 minutes. ID is cut to 20 characters, SL keeps the low 16 bits of 70000, which is 4464, and
// FT=q is stored in upper case and shown on the status line.
TEST_F(ConfigTest, DirectiveValues) {
  Lines({"PO=2!", "CM=ZZ,99", "EV=23:30,50", "KY=x,20", "ID=My Station Identity Too Long", "RP=/srv/Faxes",
         "SL=70000", "FT=q"});
  const Config& c = TheRun().config;
  EXPECT_EQ(c.PortText, "2!");
  EXPECT_EQ(c.PortName, "2");
  EXPECT_FALSE(c.SwitchDteForFax);
  EXPECT_EQ(c.CrashString, "ZZ");
  EXPECT_EQ(c.CrashErrorlevel, 99);
  ASSERT_EQ(c.EventCount, 1);
  EXPECT_EQ(c.EventTable[0].minutes, 1410);
  EXPECT_EQ(c.EventTable[0].errorlevel, 50);
  EXPECT_EQ(c.ExitKeys[45], 20);  // Alt+X
  EXPECT_EQ(c.StationId, "My Station Identity ");
  EXPECT_EQ(c.FaxDir, "/srv/Faxes");
  EXPECT_EQ(c.MinCallerSpeed, 70000 & 0xFFFF);
  EXPECT_EQ(c.FaxType, 'Q');
  EXPECT_EQ(TheRun().panel.StatusLine.substr(26, 4), "QLII");
  EXPECT_EQ(TheRun().panel.StatusLine.substr(33, 7), "2      ");
}

TEST_F(ConfigTest, EachDirectiveSetsTheSettingItNames) {
  // The longest value a line holds after "XX=", so that every cut shows.
  std::string value;
  // The letters cycle from A to Z, so each cut length yields its own prefix, and a cut in the
  // wrong place cannot compare equal.
  for (int i = 0; value.size() < 252; ++i) value += static_cast<char>('A' + i % 26);
  struct Text {
    const char* code;
    // A pointer to member lets one loop check every text field against its own limit.
    std::string Config::*field;
    std::size_t limit;
  } texts[] = {
      {"AN", &Config::AnswerCommand, 78}, {"DO", &Config::DataBanner, 78},   {"LO", &Config::LoadingBanner, 78},
      {"EC", &Config::EchoText, 78},      {"TS", &Config::TooSlowText, 78},  {"DS", &Config::DialCommand, 78},
      {"RP", &Config::FaxDir, 255},       {"TC", &Config::ResetCommand, 78}, {"ID", &Config::StationId, 20},
      {"BU", &Config::BusyCommand, 78},   {"FH", &Config::BannerTemplate, 176}, {"FR", &Config::BannerFrom, 100},
      {"FF", &Config::FontFile, 255},     {"SS", &Config::SetupCommand, 78},
  };
  for (const Text& t : texts) {
    // Resetting before each directive keeps one code's value from showing up under another.
    ResetRun();
    Lines({std::string(t.code) + "=" + value});
    EXPECT_EQ(TheRun().config.*t.field, value.substr(0, t.limit)) << t.code;
  }
  ResetRun();
  Lines({"IN=" + value});
  EXPECT_EQ(TheRun().config.InitStrings[0], value.substr(0, 78));

  // Each code gets 70000. A narrower setting keeps only its low bits: 70000 & 0xFF = 112 and 70000
  // & 0xFFFF = 4464. DteRate holds the value whole, and PI keeps text that reads as 700.
  struct Number {
    const char* code;
    long (*field)(const Config&);
    long expected;
  } numbers[] = {
      {"SP", [](const Config& c) -> long { return c.DteRate; }, 70000},
      {"RI", [](const Config& c) -> long { return c.RingsToAnswer; }, 70000 & 0xFF},
      {"SL", [](const Config& c) -> long { return c.MinCallerSpeed; }, 70000 & 0xFFFF},
      {"MB", [](const Config& c) -> long { return c.MaxBusyRetries; }, 70000 & 0xFF},
      {"SW", [](const Config& c) -> long { return c.RetryWait; }, 70000 & 0xFFFF},
      {"DT", [](const Config& c) -> long { return c.DialTimeout; }, 70000 & 0xFFFF},
      {"PI", [](const Config& c) -> long { return std::stol(c.NodeId); }, 700},
  };
  for (const Number& n : numbers) {
    ResetRun();
    Lines({std::string(n.code) + "=70000"});
    EXPECT_EQ(n.field(TheRun().config), n.expected) << n.code;
  }
}

TEST_F(ConfigTest, ACodeWithADotIsPassedOverOnlyWhereItJoinsTwoCodes) {
  // "N." ends IN, ".F" starts FT; nothing follows P2 and nothing starts with Z.
  struct Case {
    const char* line;
    DirectiveResult::Kind kind;
  } cases[] = {
      {"N.=1", DirectiveResult::Skipped},  {".F=1", DirectiveResult::Skipped}, {".$=1", DirectiveResult::Skipped},
      {"2.=1", DirectiveResult::Unknown},  {".P=1", DirectiveResult::Skipped}, {".Z=1", DirectiveResult::Unknown},
      {"Z.=1", DirectiveResult::Unknown},  {"..=1", DirectiveResult::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyConfigLine(c.line, 1).kind, c.kind) << c.line;
}

// FindRunMode matches the first parameter alone. A row carries the mode, the class1, class20 and
// zyxel flags, and the seconds to wait for OK, which is 20 for every RearFast row here and 0
// otherwise.
TEST(RunModes, TheFirstParameterChoosesTheModeItsClassAndItsWait) {
  struct Case {
    const char* param;
    int mode;  // -1: no mode
    bool class1, class20, zyxel;
    int okWait;
  } cases[] = {
      {"/FAX", RearFax, false, false, false, 0},         {"/FAX:MY_STATION", RearFax, false, false, false, 0},
      {"/FCOS", RearSlow, false, true, false, 0},        {"/FCON", RearSlow, false, false, false, 0},
      // Only the bare names are the slow modes: anything else after /FCO is the fast one.
      {"/FCOS:5", RearFast, false, true, false, 20},     {"/FCONX", RearFast, false, true, false, 20},
      {"/FCO:1", RearFast, false, true, false, 20},      {"/FHAY:ID", RearClass1, true, false, false, 0},
      {"/FAST:30", RearFast, false, false, false, 20},   {"/FZYX", RearSlow, false, false, true, 0},
      {"/FZYX:1", -1, false, false, false, 0},           {"/SEND:9600", SendMode, false, false, false, 0},
      {"/INIT", InitMode, false, false, false, 0},       {"/INITX", -1, false, false, false, 0},
      {"/RING", RingMode, false, false, false, 0},       {"/HOST*:5", HostMode, false, false, false, 0},
      {"/F", -1, false, false, false, 0},                {"/NOPE", -1, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const RunModeRow* row = FindRunMode(c.param);
    // A negative mode means the parameter must match no row.
    if (c.mode < 0) {
      EXPECT_EQ(row, nullptr) << c.param;
      continue;
    }
    // The ASSERT stops the test before a null row is read.
    ASSERT_NE(row, nullptr) << c.param;
    EXPECT_EQ(row->mode, c.mode) << c.param;
    EXPECT_EQ(row->class1, c.class1) << c.param;
    EXPECT_EQ(row->class20, c.class20) << c.param;
    EXPECT_EQ(row->zyxel, c.zyxel) << c.param;
    EXPECT_EQ(row->okWaitSeconds, c.okWait) << c.param;
  }
}

// The switches are parsed before the file lines are applied, yet each file value loses: PI=7
// leaves NodeId "3", and SP=19200 leaves 38400. Underscores in /FR become spaces, /DIS keeps 300 &
// 0xFF = 44, /NS turns FaxMusic off, and only /HOST is left counted as positional.
TEST_F(ConfigTest, SwitchValuesWinOverTheFile) {
  Switches({"/HOST", "/PID:3", "/DTE:38400", "/FR:Acme_Fax_Co", "/TO:bob", "/DIS:300", "/NS", "/ER"});
  Lines({"PI=7", "SP=19200", "FR=Other", "PO=2"});
  const Config& c = TheRun().config;
  EXPECT_EQ(c.NodeId, "3");
  EXPECT_EQ(c.DteRate, 38400);
  EXPECT_EQ(c.BannerFrom, "Acme Fax Co");
  EXPECT_EQ(c.BannerTo, "bob");
  EXPECT_EQ(c.DisCapabilityByte, 300 & 0xFF);
  EXPECT_FALSE(c.FaxMusic);
  EXPECT_TRUE(c.ExtendedResults);
  EXPECT_EQ(TheRun().state.PositionalCount, 1);
}

// Of the two /PID switches, the first (4) is kept. A path parameter counts as positional, as do 2
// and Z, which gives 4 together with /FAX. A slash inside a switch value is kept.
TEST_F(ConfigTest, NearerTheFrontWinsAndPathsAreNotSwitches) {
  Switches({"/FAX", "/srv/tarno/faxes", "2", "Z", "/PID:4", "/PID:5", "/FR:a/b"});
  EXPECT_EQ(TheRun().config.NodeId, "4");
  EXPECT_EQ(TheRun().config.BannerFrom, "a/b");
  EXPECT_EQ(TheRun().state.PositionalCount, 4);
}

// A relative FontFile is joined to HomeDir with a slash, and an absolute one is left unchanged.
// LoadingBanner comes out as long as the 50-character DataBanner.
TEST_F(ConfigTest, AfterConfiguration) {
  Config& c = TheRun().config;
  c.HomeDir = "/srv/tarno";
  c.PortDefined = true;
  c.FontFile = "MYFONT.FNT";
  c.DataBanner = std::string(50, 'x');
  PostConfiguration();
  EXPECT_EQ(c.FontFile, "/srv/tarno/MYFONT.FNT");
  EXPECT_EQ(c.LoadingBanner.size(), 50u);
  c.FontFile = "/usr/share/tarno/TARNO.FNT";
  PostConfiguration();
  EXPECT_EQ(c.FontFile, "/usr/share/tarno/TARNO.FNT");
}

// This is not a fixture test, so it does its own screen set-up and reset.
TEST(StationId, FromTheModeParameter) {
  ScreenInit(ScreenOutput::Headless);
  ResetRun();
  TheRun().state.params = {"/fax:my_fax_station_name_long"};
  // 5 is the length of "/fax:", so the name starts after the colon. It is upper-cased, its
  // underscores become spaces, and the result is cut to 20 characters.
  SetStationIdFromSwitch(5);
  EXPECT_EQ(TheRun().config.StationId, "MY FAX STATION NAME ");
  // "9600" sits at index 3 of the accepted send speeds, and a speed not among them gives -1.
  EXPECT_EQ(MaxDceIndex("9600"), 3);
  EXPECT_EQ(MaxDceIndex("9601"), -1);
}

}  // namespace
