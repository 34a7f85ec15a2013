// tarno /INIT against the scripted modem, over a pseudo-terminal and over a
// network serial port: the strings in order, the exit code, the logs.
#include <gtest/gtest.h>

#include "run_program.h"
#include "sim_modem.h"
#include "tarno_run.h"

namespace {

// Gathers what one run leaves behind. modemVerdict stays -1 when the modem could not be started,
// so a test's check on it fails as well. modemErrors holds the modem's errors followed by its
// transcript.
struct InitRun {
  ProgramResult result;
  int modemVerdict = -1;
  std::string modemErrors, log;
};

// Starts the scripted modem either on a pseudo-terminal or as an RFC 2217 server, never both, and
// writes config into a new temporary home. It then runs tarno against the pty path or the RFC 2217
// URL, and only after tarno has ended waits for the modem's verdict and reads TARNO.LOG. args is
// taken by value so its "HOME" placeholders can be rewritten without touching the caller's list.
InitRun RunInit(const std::string& script, const std::string& config, bool rfc2217,
                std::vector<std::string> args = {"/INIT"}) {
  InitRun run;
  SimModem modem;
  SimModemSetup setup;
  setup.script = script;
  setup.pty = !rfc2217;
  setup.rfc2217 = rfc2217;
  // On a failed start the failure is recorded and the run returned untouched: default
  // ProgramResult, verdict -1.
  if (!modem.Start(setup)) {
    ADD_FAILURE() << modem.error();
    return run;
  }
  std::string home = MakeTempDir("init");
  WriteFile(home + "/TARNO.CNF", config);
  ProgramRun tarno = TarnoRun(home, rfc2217 ? modem.rfc2217Url() : modem.ptyPath());
  // Only an argument that is exactly "HOME" is replaced, so {"/HOST*", "HOME", "2", "Z"} becomes
  // the switch, the directory made above, "2" and "Z".
  for (std::string& a : args) {
    if (a == "HOME") a = home;
  }
  tarno.args = args;
  run.result = RunProgram(tarno);
  // Waiting for the modem only after tarno has exited lets the script's last steps, such as an
  // expected silence, cover the time after tarno stops writing.
  run.modemVerdict = modem.Wait();
  run.modemErrors = modem.errors() + modem.transcript();
  run.log = ReadFile(home + "/TARNO.LOG");
  return run;
}

// Port 2 at 38400 and three init strings. The scripts below expect them in exactly this order.
const char* InitConfig = "PO=2\nSP=38400\nIN=ATZ\nIN=AT&K3\nIN=AT+FCLASS=0\n";

TEST(InitRun, SendsTheStringsInOrderAndExitsZero) {
  // "0" is the numeric form of OK, so the AT&K3 line still counts as answered.
  const char* script =
      "expect rate 38400\n"
      "expect \"ATZ\"\nsend \"OK\"\n"
      "expect \"AT&K3\"\nsend \"0\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n";
  // The same script and config run once over the pseudo-terminal and once over RFC 2217.
  for (bool rfc2217 : {false, true}) {
    InitRun run = RunInit(script, InitConfig, rfc2217);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
    EXPECT_NE(run.result.output.find("Modem initialized successfully."), std::string::npos);
    // /INIT ends after initialising without the termination sequence, so this message must not
    // appear.
    EXPECT_EQ(run.result.output.find("Terminating communications."), std::string::npos);
  }
}

TEST(InitRun, AFailingStringHangsUpAndExitsOne) {
  // Three ERROR replies use up the three tries for AT&K3. The hang-up that follows is done purely
  // by DTR, two pulses ending with it raised. The trailing silence checks that nothing is sent
  // afterwards.
  const char* script =
      "expect \"ATZ\"\nsend \"OK\"\n"
      "expect \"AT&K3\"\nsend \"ERROR\"\n"
      "expect \"AT&K3\"\nsend \"ERROR\"\n"
      "expect \"AT&K3\"\nsend \"ERROR\"\n"
      "expect dtr off\nexpect dtr on\nexpect dtr off\n"  // hung up by DTR, no command
      "expect dtr off\nexpect dtr on\nexpect dtr off\nexpect dtr on\n"
      "expect silence 0.5\n";
  InitRun run = RunInit(script, InitConfig, true);
  EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  const std::string& out = run.result.output;
  std::size_t count = 0;
  // Each match moves at one past its start, so the same occurrence is never counted twice.
  for (std::size_t at = 0; (at = out.find("String failed [AT&K3]", at)) != std::string::npos; ++at) ++count;
  // One failure message for each of the three tries.
  EXPECT_EQ(count, 3u);
  EXPECT_NE(out.find("Modem failed to initialize properly."), std::string::npos);
  EXPECT_NE(out.find("Exit Errorlevel [1]"), std::string::npos);
  EXPECT_NE(run.log.find("  unable to initialize [AT&K3]\n"), std::string::npos);
  EXPECT_NE(run.log.find("  cannot initialize host mode\n"), std::string::npos);
}

TEST(InitRun, ACarrierThatWillNotDropEndsWithTheManualResetMessage) {
  // Carrier is up from the start and ATZ fails three times. The two DTR pulses that follow do not
  // make the modem drop carrier.
  const char* script =
      "carrier on\n"
      "expect \"ATZ\"\nsend \"ERROR\"\nexpect \"ATZ\"\nsend \"ERROR\"\nexpect \"ATZ\"\nsend \"ERROR\"\n"
      "expect dtr off\nexpect dtr on\nexpect dtr off\nexpect dtr off\nexpect dtr on\nexpect dtr off\n"
      "expect dtr on\nexpect silence 0.5\n";
  // A config with a single init string, so the three failures all belong to ATZ.
  InitRun run = RunInit(script, "PO=2\nIN=ATZ\n", true);
  EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Modem refuses to drop carrier, may require manual reset."), std::string::npos);
  EXPECT_NE(run.log.find("  cannot drop carrier\n"), std::string::npos);
}

TEST(InitRun, SilentHostAnswerSendsOnlyItsOwnString) {
  // /HOST* takes directory, port and fax type from the command line. The
  // modem answers by itself; a data call is handed on without a reset.
  const char* script =
      "expect \"ATS0=9+FAA=2\"\nsend \"OK\"\n"
      "send \"RING\"\nsend \"CONNECT 2400\"\n"
      "expect bytes FF \"TARNO 1.40\" CR LF CR LF\n"
      "expect bytes \"Loading the bulletin board.  Please wait.\" CR LF\n"
      "expect silence 0.3\n";
  // The empty TARNO.CNF shows that the directory, port and fax type come only from the command
  // line. Exit code 2 is the data call being handed on.
  InitRun run = RunInit(script, "", false, {"/HOST*", "HOME", "2", "Z"});
  EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
}

TEST(InitRun, RearEndStartTakesTheLinkSpeedAndResetsTheModemAtTheEnd) {
  // An absolute directory is a positional parameter, not a switch.
  // The call is over before it began (a hang-up report), so the run ends
  // with errorlevel 1 through the orderly reset.
  const char* script =
      "expect rate 38400\n"
      "send \"+FHNG:0\"\n"
      "expect \"ATH0\"\nsend \"OK\"\n"
      "expect \"AT+FCLASS=0\"\nsend \"OK\"\n"
      "expect \"ATZ\"\nsend \"OK\"\n";
  // HOME is the absolute directory that the comment above calls positional. /DTE=38400 gives the
  // link speed that the output is checked for.
  InitRun run = RunInit(script, "", false, {"/FAX", "HOME", "2", "Q", "/NS", "/ER", "/DTE=38400"});
  EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
  EXPECT_EQ(run.modemVerdict, 0) << run.modemErrors;
  EXPECT_NE(run.result.output.find("Link currently established at 38400 bps."), std::string::npos);
  // The log's first character must be a line end.
  EXPECT_EQ(run.log.substr(0, 1), "\n");
  EXPECT_NE(run.log.find("  rear-ended /FAX\n"), std::string::npos);
}

}  // namespace
