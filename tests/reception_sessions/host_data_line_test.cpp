// Host mode taking a data call: the virtual line's far end is a V.22bis
// modem with a person behind it, and tarno answers with its default answer
// command ("AT+FAA=1;A") on a Class 2 or 2.0 modem, whose adaptive answer
// tells the caller from a fax machine. tarno must hand the caller to the
// board (DOBBS.SH, errorlevel 2) and leave the call up: the board that
// takes the port after it still reaches the caller, and hears NO CARRIER
// when the caller hangs up. A caller below the slowest rate allowed is
// turned away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "port_user.h"
#include "run_home.h"
#include "run_program.h"
#include "tarno_run.h"
#include "virtual_line.h"

namespace {

// Real time: the caller hangs up 6 s of line time after the last text it
// saw, and the board must reach it before that.
const char kSpeed[] = "1";

struct DataCase {
  const char* name;
  const char* fclass;  // "2" or "2.0"
  // A greeting the caller must answer with Esc (/ME); empty: the default,
  // no greeting and no escape test.
  const char* banner;
};
void PrintTo(const DataCase& c, std::ostream* out) { *out << c.name; }

class HostDataCall : public RunHome {
 protected:
  HostDataCall() : RunHome("data", {"vline.log", "TARNO.LOG"}) {}
};

class HostDataLine : public HostDataCall, public ::testing::WithParamInterface<DataCase> {};

// The lines the caller got, and what it did, in this order in vline's log.
void ExpectCallerSaw(const std::string& log, const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& text : expected) {
    std::size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "[" << text << "] in order in\n" << log;
    at = found + text.size();
  }
}

TEST_P(HostDataLine, HandsTheCallerToTheBoardAndLeavesTheCallUp) {
  const DataCase& c = GetParam();
  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-data", "--speed-factor", kSpeed, "--timeout", "120", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));

  const bool mustEscape = c.banner[0] != '\0';
  std::ofstream config(Path("TARNO.CNF"));
  config << "PO=2\nIN=ATE0\nIN=AT+FCLASS=" << c.fclass << "\nFF=" << Home() << "\n";
  if (mustEscape) config << "DO=" << c.banner << "\n";
  config.close();
  ProgramRun tarno = TarnoRun(Home(), tty);
  tarno.args = {"/HOST", "/NS"};
  if (mustEscape) tarno.args.push_back("/ME");
  tarno.timeoutSeconds = 90;
  ProgramResult result = RunProgram(tarno);
  ASSERT_EQ(result.exitCode, 2) << result.output;

  // The board takes the port: the caller is still there, and its hang-up
  // comes through as the modem's NO CARRIER.
  {
    PortUser board(tty);
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.Send("Welcome to the board.\r\n"));
    EXPECT_TRUE(board.WaitFor("NO CARRIER\r\n", 30)) << board.seen();
  }
  EXPECT_EQ(line.Wait(30), 0);

  EXPECT_EQ(ReadFile(Path("DOBBS.SH")), "sh " + Path("EXEBBS.SH") + " 2400 2 1440 N/A\n");
  std::string log = ReadFile(Path("TARNO.LOG"));
  EXPECT_NE(log.find("  data inbound [CONNECT 2400]\n"), std::string::npos) << log;
  EXPECT_NE(result.output.find("Modem-to-modem link speed established at 2400."), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Non error correcting modem."), std::string::npos) << result.output;

  // What the caller saw, line by line, and its key reaching tarno (with /ME
  // tarno would have hung up without it).
  std::string seen;
  ASSERT_TRUE(vline_test::WaitForText(Path("vline.log"), "far data caller connected at 2400 bit/s, received", 5, &seen));
  std::vector<std::string> expected = {"far data caller got [<0C>TARNO ", "far data caller presses Esc"};
  if (mustEscape) expected.push_back(std::string("far data caller got [") + c.banner + "]");
  expected.push_back("far data caller got [Loading the bulletin board.  Please wait.]");
  expected.push_back("far data caller got [Welcome to the board.]");
  expected.push_back("far data caller: nothing more came, hangs up");
  ExpectCallerSaw(seen, expected);
  EXPECT_NE(seen.find(": success"), std::string::npos);
}

// A 1200 bit/s caller is below the default slowest rate (2400): it is told
// why three times and hung up, which on a port with modem lines is tarno
// dropping DTR (the modem answers the data call's end with NO CARRIER).
TEST_F(HostDataCall, TooSlowCallerIsToldWhyAndHungUpByDtr) {
  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--rfc2217", "0", "--far-data", "--far-data-rate", "1200",
                            "--speed-factor", kSpeed, "--timeout", "120", "-v"},
                           Path("vline.log"));
  std::string seen;
  const std::string ready = "RFC 2217 at 127.0.0.1:";
  ASSERT_TRUE(vline_test::WaitForText(Path("vline.log"), ready, 20, &seen));
  const std::string port = std::to_string(std::atoi(seen.c_str() + seen.find(ready) + ready.size()));

  std::ofstream(Path("TARNO.CNF")) << "PO=2\nIN=ATE0\nIN=AT+FCLASS=2.0\nFF=" << Home() << "\n";
  ProgramRun tarno = TarnoRun(Home(), "rfc2217://127.0.0.1:" + port);
  tarno.args = {"/HOST", "/NS"};
  tarno.timeoutSeconds = 90;
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(line.Wait(30), 0);

  EXPECT_FALSE(FileExists(Path("DOBBS.SH")));
  std::string log = ReadFile(Path("TARNO.LOG"));
  EXPECT_NE(log.find("  data inbound [CONNECT 1200]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  caller dce too slow\n"), std::string::npos) << log;
  EXPECT_NE(result.output.find("[NO CARRIER]"), std::string::npos) << result.output;

  ASSERT_TRUE(vline_test::WaitForText(Path("vline.log"), "far data caller connected at 1200 bit/s, received", 5, &seen));
  const std::string tooSlow = "far data caller got [Please buy a faster modem.  Click.]";
  ExpectCallerSaw(seen, {"far data caller got [<0C>TARNO ", tooSlow, tooSlow, tooSlow, "DTR dropped: A hangs up",
                         "far data caller: the answering modem hung up"});
  EXPECT_NE(seen.find(": success"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modems, HostDataLine,
    ::testing::Values(DataCase{"Class20Defaults", "2.0", ""},
                      DataCase{"Class2CallerMustPressEsc", "2", "Press Esc to enter the board."}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

}  // namespace
