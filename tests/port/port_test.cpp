// The serial port: port specifications and their messages, the choice of host
// line, and the port operations over memory, a pseudo-terminal and an
// RFC 2217 connection to the simulated modem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>

#include "clock.h"
#include "run_program.h"
#include "serial_port.h"
#include "sim_modem.h"

using namespace std::string_literals;

namespace {

// Gives the test its own port and puts the program's back afterwards.
class PortTest : public ::testing::Test {
 protected:
  // Each test gets a port of its own. TearDown detaches it and any ManualClock before they are
  // destroyed, so later code never reaches either.
  void SetUp() override { SetCurrentPort(&port); }
  void TearDown() override {
    SetCurrentPort(nullptr);
    SetClock(nullptr);
  }
  // The reference is taken before ownership moves into the port and stays usable as long as the
  // port keeps the line.
  MemoryLine& UseMemoryLine() {
    auto line = std::make_unique<MemoryLine>();
    MemoryLine& ref = *line;
    AttachLine(port, std::move(line));
    return ref;
  }
  SerialPort port;
};

// Reads until text ends with want or three seconds pass, waiting on the
// port's input rather than spinning.
std::string ReadUntil(const std::string& want) {
  // Bytes are taken one at a time. Whatever has arrived is returned even if want never came, so
  // the caller's EXPECT shows the actual text.
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // True once got ends with want. For example, want "OK\r\n" matches the last four bytes of
  // "\r\nOK\r\n".
  auto done = [&] { return got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0; };
  while (!done() && std::chrono::steady_clock::now() < end) {
    uint8_t b;
    if (PortReceive(b))
      got.push_back(static_cast<char>(b));
    else
      PortWaitForInput(100);
  }
  return got;
}

// Polls condition between 20 ms waits on the port's input. It returns false once ms milliseconds
// have passed without condition holding.
template <class Condition>
bool Within(Condition condition, int ms = 2000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    PortWaitForInput(20);
  }
  return true;
}

}  // namespace

TEST(PortSpec, ParsesEveryFormAndNamesEachError) {
  struct Case {
    const char* text;
    const char* error;  // nullptr when the port specification is good
    PortDriver driver;
    uint16_t address;
    int irq;
    bool secondPic;
    int fossilPort;
  };
  // "2" and "4" give fixed addresses, both on IRQ 3. A custom form is hex address X decimal IRQ,
  // in either case, and an IRQ above 7 puts it on the second PIC. FOSSIL numbers count from zero,
  // so "f12" gives 11. With only eight characters read, "F00000012" becomes "F0000001", which
  // gives port 0.
  const Case cases[] = {
      {"2", nullptr, PortDriver::Uart, 0x2F8, 3, false, 0},
      {"4", nullptr, PortDriver::Uart, 0x2E8, 3, false, 0},
      {"3E8X10", nullptr, PortDriver::Uart, 0x3E8, 10, true, 0},
      {"2e8x5", nullptr, PortDriver::Uart, 0x2E8, 5, false, 0},
      {"F1", nullptr, PortDriver::Fossil, 0, 0, false, 0},
      {"f12", nullptr, PortDriver::Fossil, 0, 0, false, 11},
      {"5", "Need to specify address and IRQ for Port [5]", PortDriver::Uart, 0, 0, false, 0},
      {"COM1", "Need to specify address and IRQ for Port [COM1]", PortDriver::Uart, 0, 0, false, 0},
      {"0X4", "Custom addresses must be non-zero, [0X4]", PortDriver::Uart, 0, 0, false, 0},
      {"3F8X0", "Custom IRQs must be between 1 and 15, [0]", PortDriver::Uart, 0, 0, false, 0},
      {"3F8X16", "Custom IRQs must be between 1 and 15, [16]", PortDriver::Uart, 0, 0, false, 0},
      // Only eight characters count.
      {"F00000012", nullptr, PortDriver::Fossil, 0, 0, false, 0},
      {"F0", "FOSSIL port not specified correctly, [0]", PortDriver::Fossil, 0, 0, false, 0},
      {"F", "FOSSIL port not specified correctly, []", PortDriver::Fossil, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    ParsedPortSpec p = ParsePortSpec(c.text);
    // Failed parses are checked only for their message.
    if (c.error) {
      EXPECT_FALSE(p.ok) << c.text;
      EXPECT_EQ(p.error, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(p.ok) << c.text << ": " << p.error;
    EXPECT_EQ(p.driver, c.driver) << c.text;
    EXPECT_EQ(p.address, c.address) << c.text;
    EXPECT_EQ(p.irq, c.irq) << c.text;
    EXPECT_EQ(p.secondPic, c.secondPic) << c.text;
    // The FOSSIL rows have IRQ 0 and skip this check. For IRQ 10 the mask is 1 << 2 = 4, and for
    // IRQ 5 it is 1 << 5 = 32.
    if (c.irq) {
      EXPECT_EQ(p.picMask, 1 << (c.irq % 8)) << c.text;
    }
    EXPECT_EQ(p.fossilPort, c.fossilPort) << c.text;
  }
}

TEST(PortSpec, ChoosesDeviceFromEnvironmentDefaultsAndSysfs) {
  std::string sysfs = MakeTempDir("sysfs");
  // A fake sysfs with two serial devices that have port files, plus ttyUSB0 with no port file.
  for (auto [name, address] : {std::pair{"ttyS0", "0x3F8"}, std::pair{"ttyS1", "0x2E8"}}) {
    mkdir((sysfs + "/" + name).c_str(), 0755);
    WriteFile(sysfs + "/" + name + "/port", std::string(address) + "\n");
  }
  mkdir((sysfs + "/ttyUSB0").c_str(), 0755);
  auto env = [](const char* name) -> const char* {
    return std::string(name) == "TARNO_PORT_2" ? "rfc2217://127.0.0.1:7001" : nullptr;
  };
  struct Case {
    const char* portSpec;
    const char* location;
    const char* error;
  };
  // The environment entry for "2" wins. "F4" maps to ttyS3 by FOSSIL number, and "2E8X5" is found
  // through ttyS1's port file. Nothing in the fake sysfs holds 0x2F8, so "2F8X3" fails with a
  // message naming the variable to set.
  const Case cases[] = {
      {"1", "/dev/ttyS0", ""},
      {"2", "rfc2217://127.0.0.1:7001", ""},
      {"F4", "/dev/ttyS3", ""},
      {"2E8X5", "/dev/ttyS1", ""},
      {"2F8X3", "", "No serial device at I/O address [2F8h]; set TARNO_PORT_2F8X3 to the device"},
  };
  for (const Case& c : cases) {
    HostLineChoice choice = ChooseHostLine(ParsePortSpec(c.portSpec), env, sysfs);
    EXPECT_EQ(choice.location, c.location) << c.portSpec;
    EXPECT_EQ(choice.error, c.error) << c.portSpec;
  }
}

TEST_F(PortTest, FatalMessagesCarryThePrefix) {
  // Every fatal message starts with the same prefix, whether it comes from parsing or from opening
  // the device.
  EXPECT_EQ(PortSpecify("0X4").message, "DOS/TARNO/UART1: Custom addresses must be non-zero, [0X4]");
  setenv("TARNO_PORT_3", "/nonexistent/modem", 1);
  PortStatus s = PortSpecify("3");
  unsetenv("TARNO_PORT_3");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.message, "DOS/TARNO/UART1: Cannot open port [/nonexistent/modem]: No such file or directory");
  UseMemoryLine();
  // A port that already has a line and a rate refuses a second specification.
  PortSetRate(19200);
  EXPECT_EQ(PortSpecify("2").message, "DOS/TARNO/UART1: Port already in use");
}

TEST_F(PortTest, SetRateStartsEmptyAndKeepsTheRateItCannotChange) {
  MemoryLine& line = UseMemoryLine();
  // The line refuses 7200. The stale bytes are dropped when the first rate is set.
  line.refusedRates = {7200};
  line.Feed("stale");
  EXPECT_TRUE(PortSetRate(19200));
  EXPECT_FALSE(PortBytesWaiting());
  // A refused rate leaves the port at its previous rate, 19200.
  EXPECT_FALSE(PortSetRate(7200));
  EXPECT_EQ(PortGetRate(), 19200u);

  line.Feed("RING\r");
  uint8_t b = 0;
  // Peek shows the 'R' without taking it, so Receive then returns the same byte.
  EXPECT_TRUE(PortPeek(b));
  EXPECT_EQ(b, 'R');
  EXPECT_TRUE(PortReceive(b));
  EXPECT_EQ(b, 'R');
  PortSend("ATA\r");
  EXPECT_EQ(line.TakeSent(), "ATA\r");

  // The rate it already runs at changes nothing: what waits is kept.
  EXPECT_TRUE(PortSetRate(19200));
  EXPECT_TRUE(PortReceive(b));
  EXPECT_EQ(b, 'I');
  EXPECT_TRUE(PortSetRate(2400));
  EXPECT_FALSE(PortBytesWaiting());
}

TEST_F(PortTest, SilenceInDataModeCountsIdlePolls) {
  ManualClock clock;
  SetClock(&clock);
  MemoryLine& line = UseMemoryLine();
  PortSetRate(19200);
  uint8_t b;
  // Outside DataMode nothing is counted.
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(PortReceive(b));
    clock.Advance(20);
  }
  EXPECT_EQ(port.IdlePolls, 0);
  line.Feed("x");
  ASSERT_TRUE(PortReceive(b));
  port.DataMode = true;
  // The count is reset after the byte is read, so only the silent stretch that follows is counted.
  port.IdlePolls = 0;
  // Ten seconds of silence reach the page receiver's limit of 400.
  for (int i = 0; i < 500; ++i) {
    EXPECT_FALSE(PortReceive(b));
    clock.Advance(20);
  }
  EXPECT_FALSE(PortBytesWaiting());
  EXPECT_EQ(port.IdlePolls, 400);
}

TEST_F(PortTest, PseudoTerminalCarriesBytesAndReadsCarrierFromResults) {
  SimModem modem;
  // The modem runs on a pseudo-terminal only, with a 5-second limit, and starts at 9600. The port
  // must read 9600 after opening.
  ASSERT_TRUE(modem.Start({"expect rate 19200\n"
                           "expect \"ATZ\"\n"
                           "send \"OK\"\n"
                           "raw 0x00 0xFF DLE XON XOFF\n"
                           "expect bytes 0x00 0xFF DLE XON XOFF CR\n"
                           "send \"CONNECT 9600\"\n"
                           "expect \"ATH\"\n"
                           "send \"NO CARRIER\"\n"
                           "expect \"ATA\"\n"
                           "send \"CONNECT 2400/ARQ\"\n"
                           "expect \"ATZ\"\n"
                           "send \"OK\"\n",
                           true, false, 5, 9600}))
      << modem.error();
  setenv("TARNO_PORT_2", modem.ptyPath().c_str(), 1);
  PortStatus s = PortSpecify("2");
  unsetenv("TARNO_PORT_2");
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(port.DriverId, "pseudo-terminal " + modem.ptyPath());

  // Raw and without hang-up on close, the rate left as the modem had it.
  termios t{};
  // The line's settings are read through wakeFd: echo off, no hang-up on close, and modem-control
  // lines ignored for opening.
  ASSERT_EQ(tcgetattr(port.wakeFd, &t), 0);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(PortGetRate(), 9600u);

  EXPECT_TRUE(PortSetRate(19200));
  EXPECT_EQ(PortGetRate(), 19200u);
  EXPECT_FALSE(PortCarrier());
  EXPECT_TRUE(PortClearToSend());
  EXPECT_FALSE(PortRing());

  PortSend("ATZ\r");
  PortFlush();
  EXPECT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
  // The s suffix keeps the leading NUL. NUL, 0xFF, DLE, XON and XOFF must pass unchanged in both
  // directions.
  std::string binary = "\x00\xFF\x10\x11\x13"s;
  EXPECT_EQ(ReadUntil(binary), binary);
  PortSend(binary + "\r");

  EXPECT_EQ(ReadUntil("9600\r\n"), "\r\nCONNECT 9600\r\n");
  // On the pseudo-terminal, carrier follows the result codes: CONNECT raises it, NO CARRIER drops
  // it, and dropping DTR drops it too.
  EXPECT_TRUE(PortCarrier());
  PortSend("ATH\r");
  ReadUntil("NO CARRIER\r\n");
  EXPECT_FALSE(PortCarrier());
  PortSend("ATA\r");
  ReadUntil("ARQ\r\n");
  EXPECT_TRUE(PortCarrier());
  PortDtr(false);
  EXPECT_FALSE(PortCarrier());
  PortDtr(true);
  PortSend("ATZ\r");
  EXPECT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(modem.Wait(), 0) << modem.errors();

  // The modem has gone: the line says so and no longer wakes a waiting loop.
  EXPECT_FALSE(Within([] { return !PortFault().empty(); }) && PortBytesWaiting());
  // Once the modem has gone, the port reports the hang-up and its wake descriptor is set to -1.
  EXPECT_EQ(PortFault(), "the line hung up");
  EXPECT_EQ(port.wakeFd, -1);
}

TEST_F(PortTest, Rfc2217CarriesRateDtrAndModemLines) {
  SimModem modem;
  ASSERT_TRUE(modem.Start({"expect rate 57600\n"
                           "expect dtr off\n"
                           "expect dtr on\n"
                           "carrier on\n"
                           "ri on\n"
                           "expect \"AT\"\n"
                           "ri off\n"
                           "raw 0xFF 0x41 0xFF\n"
                           "expect bytes 0xFF 0xFF 0x42 CR\n"
                           "carrier off\n"
                           "cts off\n"
                           "expect \"X\"\n"
                           "expect close\n",
                           false, true, 5, 9600}))
      << modem.error();
  setenv("TARNO_PORT_F1", modem.rfc2217Url().c_str(), 1);
  // "f1" goes through the FOSSIL driver with port 0, yet opens the RFC 2217 URL given in
  // TARNO_PORT_F1.
  PortStatus s = PortSpecify("f1");
  unsetenv("TARNO_PORT_F1");
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(port.driver, PortDriver::Fossil);
  EXPECT_EQ(port.fossilPort, 0);
  EXPECT_EQ(PortGetRate(), 9600u);
  EXPECT_FALSE(PortCarrier());

  // Rate and DTR changes are sent over the connection, and carrier, ring and clear-to-send come
  // back from the modem's line states. Within is used because those states arrive some time after
  // the modem sets them.
  EXPECT_TRUE(PortSetRate(57600));
  EXPECT_EQ(PortGetRate(), 57600u);
  PortDtr(false);
  PortDtr(true);
  EXPECT_TRUE(Within([] { return PortCarrier() && PortRing(); }));
  PortSend("AT\r");
  PortFlush();
  EXPECT_TRUE(Within([] { return !PortRing(); }));
  // The bytes read equal the bytes the modem sent, 0xFF included, and the doubled 0xFF that is
  // sent arrives as the modem's script expects.
  EXPECT_EQ(ReadUntil("\x41\xFF"s), "\xFF\x41\xFF"s);
  PortSend("\xFF\xFF\x42\r"s);
  PortFlush();
  EXPECT_TRUE(Within([] { return !PortCarrier() && !PortClearToSend(); }));
  PortSend("X\r");
  // PortClose must end the connection, the "expect close" step that finishes the script.
  PortClose();
  EXPECT_EQ(modem.Wait(), 0) << modem.errors();
}
