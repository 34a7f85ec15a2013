// TARNO.CNF lines and command-line switches applied to the run's settings.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "config.h"
#include "exits.h"
#include "run.h"
#include "screen.h"
#include "startup.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenInit(ScreenOutput::Headless);
    ResetRun();
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    setenv("TARNO_PORT_2", name, 1);
  }
  void TearDown() override {
    unsetenv("TARNO_PORT_2");
    close(master_);
    close(slave_);
  }
  void Lines(const std::vector<std::string>& lines) {
    long n = 0;
    for (const auto& line : lines) {
      DirectiveResult r = ApplyConfigLine(line, ++n);
      ASSERT_NE(r.kind, DirectiveResult::Fatal) << line << ": " << r.message;
    }
  }
  void Switches(std::vector<std::string> params) {
    TheRun().state.params = std::move(params);
    TheRun().state.PositionalCount = static_cast<uint8_t>(TheRun().state.params.size());
    ParseSwitches();
  }
  int master_ = -1, slave_ = -1;
};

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
  EXPECT_EQ(ApplyConfigLine("XX=1", 7).message, "TARNO.CNF directive, line 7");
}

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

TEST_F(ConfigTest, NearerTheFrontWinsAndPathsAreNotSwitches) {
  Switches({"/FAX", "/srv/tarno/faxes", "2", "Z", "/PID:4", "/PID:5", "/FR:a/b"});
  EXPECT_EQ(TheRun().config.NodeId, "4");
  EXPECT_EQ(TheRun().config.BannerFrom, "a/b");
  EXPECT_EQ(TheRun().state.PositionalCount, 4);
}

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

TEST(StationId, FromTheModeParameter) {
  ScreenInit(ScreenOutput::Headless);
  ResetRun();
  TheRun().state.params = {"/fax:my_fax_station_name_long"};
  SetStationIdFromSwitch(5);
  EXPECT_EQ(TheRun().config.StationId, "MY FAX STATION NAME ");
  EXPECT_EQ(MaxDceIndex("9600"), 3);
  EXPECT_EQ(MaxDceIndex("9601"), -1);
}

}  // namespace
