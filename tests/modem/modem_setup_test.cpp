// Link speed, hang-up and initialisation against a modem on a memory line.
#include "modem_link.h"
#include "modem_setup.h"

#include "modem_fixture.h"
#include "panel.h"

namespace {

using ModemSetupTest = ModemFixture;

// Each rate appears as five characters, in the panel's status line and on the screen's bottom row.
// StatusRateColumn counts from 1, hence the -1. 115200 is shown as "115.2", and 2400 is padded
// with a trailing blank.
TEST_F(ModemSetupTest, LinkSpeedShowsInTheStatusLineAndWarnsWhenThePortSticks) {
  struct Case {
    int32_t rate;
    const char* shown;
  } cases[] = {{115200, "115.2"}, {2400, "2400 "}, {19200, "19200"}};
  for (const Case& c : cases) {
    SetLinkSpeed(c.rate);
    EXPECT_EQ(TheRun().panel.StatusLine.substr(StatusRateColumn - 1, 5), c.shown);
    EXPECT_EQ(RowText(Screen().ScreenRows).substr(StatusRateColumn - 1, 5), c.shown);
    EXPECT_EQ(PortGetRate(), static_cast<uint32_t>(c.rate));
  }
  // The line now refuses 57600, so the port stays at 19200, the last rate the loop set, and the
  // warning names that rate.
  line_->refusedRates = {57600};
  SetLinkSpeed(57600);
  EXPECT_NE(ScreenText().find("WARNING: CANNOT UNLOCK THE PORT [STICKING AT 19200]"), std::string::npos);
  EXPECT_NE(LogText().find("cannot unlock port speed?"), std::string::npos);
}

// Without a reset, Disconnect only pulses DTR twice and ends with it raised. With a reset in ZyXEL
// mode, it sends ATH0Z and asks for no rate change.
TEST_F(ModemSetupTest, DisconnectTogglesDtrTwiceAndLeavesItRaised) {
  Disconnect(false);
  EXPECT_TRUE(line_->TakeSent().empty()) << "no modem command without a reset";
  EXPECT_EQ(line_->dtrChanges, (std::vector<bool>{false, true, false, false, true, false, true}));

  line_->dtrChanges.clear();
  TheRun().config.ZyxelMode = true;
  line_->rate = 38400;
  Answer({"\r\nOK\r\n"});
  Disconnect(true);
  EXPECT_EQ(commands_, (std::vector<std::string>{"ATH0Z"}));
  EXPECT_TRUE(line_->rateRequests.empty()) << "ZyXEL mode keeps the rate";
}

// With carrier held up, Disconnect gives up after more than 3 seconds on the test's clock and ends
// the run with code 1.
TEST_F(ModemSetupTest, ACarrierThatStaysUpEndsTheRun) {
  line_->carrier = true;
  double start = ClockSeconds();
  try {
    Disconnect(false);
    FAIL();
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.code, 1);
  }
  EXPECT_GT(ClockSeconds() - start, 3.0);
  EXPECT_NE(ScreenText().find("Modem refuses to drop carrier, may require manual reset."), std::string::npos);
  EXPECT_NE(LogText().find("cannot drop carrier"), std::string::npos);
}

// With SilentAnswer set, the configured ATZ is skipped and only the answer string is sent. In
// InitMode the run then ends with code 0 without the termination sequence.
TEST_F(ModemSetupTest, SilentAnswerSendsOnlyItsOwnString) {
  Config& config = TheRun().config;
  config.SilentAnswer = true;
  config.InitStrings[0] = "ATZ";
  config.InitCount = 1;
  TheRun().state.RunMode = InitMode;
  Answer({"\r\nOK\r\n"});
  try {
    InitModem();
    FAIL();
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(commands_, (std::vector<std::string>{"ATS0=9+FAA=2"}));
  EXPECT_EQ(ScreenText().find("Terminating communications."), std::string::npos);
  EXPECT_NE(ScreenText().find("Modem initialized successfully."), std::string::npos);
}

// For a modem in use in host mode, Terminate sends ATH0, then AT+FCLASS=0, then up to three ATZ
// tries. The failure of ATZ is reported, but the run still ends with the code passed in, 4. The
// link speed returns to DteRate.
TEST_F(ModemSetupTest, TerminateResetsAModemInUse) {
  TheRun().state.ModemInUse = true;
  TheRun().state.RunMode = HostMode;
  TheRun().config.DteRate = 38400;
  Answer({"\r\nOK\r\n", "\r\nOK\r\n", "\r\nERROR\r\n", "\r\nERROR\r\n", "\r\nERROR\r\n"});
  // There is no FAIL after Terminate, so the checks below still run if Terminate returns instead
  // of throwing.
  try {
    Terminate(4);
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.code, 4);
  }
  EXPECT_EQ(commands_, (std::vector<std::string>{"ATH0", "AT+FCLASS=0", "ATZ", "ATZ", "ATZ"}));
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("Link speed has returned to 38400 for data operation."), std::string::npos);
  EXPECT_NE(screen.find("Unable to terminate communications."), std::string::npos);
  EXPECT_NE(LogText().find("cannot terminate communications"), std::string::npos);
}

}  // namespace
