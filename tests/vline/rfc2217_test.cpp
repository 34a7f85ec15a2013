// The line's RFC 2217 side, spoken to by a small telnet client: settings,
// data with IAC doubling, and the modem lines through a call.
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "run_home.h"
#include "virtual_line.h"
#ifdef VLINE_WITH_PORT_LAYER
#include "host_line.h"
#endif

namespace vline_test {
namespace {

// Telnet command bytes and the COM-PORT-OPTION number from RFC 2217.
constexpr uint8_t kIac = 255, kWill = 251, kDo = 253, kSb = 250, kSe = 240, kComPort = 44;
// Bits of the modem state byte in a NOTIFY-MODEMSTATE message: the line levels in the high nibble,
// change flags in the low one.
constexpr uint8_t kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10, kDcdDelta = 0x08,
                  kRiTrailingEdge = 0x04, kCtsDelta = 0x01;
// The software flow-control characters the modem puts into the data stream.
constexpr uint8_t kXon = 0x11, kXoff = 0x13;

// One connection to the line's telnet server. Parse sorts every byte received into data, options,
// replies or states, and each Wait method reads until a test over those holds.
class TelnetClient {
 public:
  ~TelnetClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // On failure fd_ is still kept, and the destructor closes it.
    return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  void SendRaw(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test run.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void SendData(const std::string& data) {
    std::string doubled;
    for (char c : data) {
      doubled.push_back(c);
      // Data bytes equal to IAC are sent twice: FF 41 goes out as FF FF 41.
      if (static_cast<uint8_t>(c) == kIac) doubled.push_back(c);
    }
    SendRaw(doubled);
  }
  void ComPort(uint8_t command, const std::string& value) {
    // For example ComPort(5, {9}) goes out as FF FA 2C 05 09 FF F0, with any IAC in the value
    // doubled.
    std::string message{char(kIac), char(kSb), char(kComPort), char(command)};
    for (char c : value) {
      message.push_back(c);
      if (static_cast<uint8_t>(c) == kIac) message.push_back(c);
    }
    SendRaw(message + std::string{char(kIac), char(kSe)});
  }
  // Reads until `done` holds or the time is up.
  bool ReadUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done()) {
      // After the peer has closed, reading stops with false unless done already holds.
      if (closed || std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll lets the deadline and done be checked again while nothing arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      // End of file and read errors are both taken as the server closing.
      if (n <= 0) {
        closed = true;
        continue;
      }
      // Bytes are parsed one at a time, so a telnet sequence split between two reads continues in
      // state_.
      for (ssize_t i = 0; i < n; ++i) Parse(buf[i]);
    }
    return true;
  }
  bool WaitData(const std::string& text, double seconds, size_t from = 0) {
    // from skips data that came before a command, so an earlier "OK" cannot satisfy the wait.
    return ReadUntil([&] { return data.find(text, from) != std::string::npos; }, seconds);
  }
  // Waits for a modem state notification, from the index `from` on, that
  // has all of `on` and none of `off`.
  bool WaitState(uint8_t on, uint8_t off, double seconds, size_t from = 0) {
    return ReadUntil([&] {
      // Every notification from `from` on is scanned again on each pass, so a state that passed
      // between reads still counts.
      for (size_t i = from; i < states.size(); ++i)
        if ((states[i] & on) == on && (states[i] & off) == 0) return true;
      return false;
    }, seconds);
  }
  bool WaitReply(uint8_t command, const std::string& value, double seconds) {
    return ReadUntil([&] {
      // Replies stay until the test clears them, so an answer received earlier still matches.
      for (const auto& r : replies)
        if (r.first == command && r.second == value) return true;
      return false;
    }, seconds);
  }

  std::string data;
  // Kept as byte pairs, so ConnectClient can search for DO followed by 44.
  std::string options;  // verb and option pairs the server sent
  std::vector<std::pair<uint8_t, std::string>> replies;
  // The state byte of each NOTIFY-MODEMSTATE, in arrival order.
  std::vector<uint8_t> states;
  bool closed = false;

 private:
  // States: 0 data, 1 after IAC, 2 waiting for the option byte of a WILL, WONT, DO or DONT, 3
  // inside a subnegotiation, 4 after an IAC inside one.
  void Parse(uint8_t c) {
    switch (state_) {
      case 0:
        if (c == kIac) state_ = 1; else data.push_back(char(c));
        break;
      case 1:
        if (c == kIac) { data.push_back(char(c)); state_ = 0; }
        else if (c == kSb) { sub_.clear(); state_ = 3; }
        else if (c >= kWill) { options.push_back(char(c)); state_ = 2; }
        else state_ = 0;
        break;
      case 2:
        options.push_back(char(c));
        state_ = 0;
        break;
      case 3:
        if (c == kIac) state_ = 4; else sub_.push_back(char(c));
        break;
      case 4:
        if (c == kSe) {
          // A subnegotiation holds the option byte, the command and its value. The server answers
          // a client command with that command plus 100, for example 101 for a rate.
          if (sub_.size() >= 2 && uint8_t(sub_[0]) == kComPort) {
            uint8_t command = uint8_t(sub_[1]);
            replies.emplace_back(command, sub_.substr(2));
            // Command 107 with a single byte is a modem state notice.
            if (command == 107 && sub_.size() == 3) states.push_back(uint8_t(sub_[2]));
          }
          state_ = 0;
        } else {
          // Any byte after an IAC other than SE is kept, so IAC IAC yields one 0xFF in the value.
          sub_.push_back(char(c));
          state_ = 3;
        }
        break;
    }
  }
  int fd_ = -1;
  int state_ = 0;
  std::string sub_;
};

class Rfc2217Test : public RunHome {
 protected:
  Rfc2217Test() : RunHome("vline-rfc2217", {"vline.log"}) {}

  // Starts the line with the far end given and connects the client.
  void Start(const std::vector<std::string>& far) {
    // StartLine and ConnectClient assert inside void helpers, so their failures must be checked
    // here for the test to stop.
    ASSERT_NO_FATAL_FAILURE(StartLine(far));
    ASSERT_NO_FATAL_FAILURE(ConnectClient());
  }
  void StartLine(const std::vector<std::string>& far) {
    // The port is not chosen here: the line logs the one it serves, and the code below reads it
    // back.
    std::vector<std::string> argv = {VLINE_PROGRAM, "--pty", Path("ttyA"), "--rfc2217", "0",
                                     "--speed-factor", "3", "--timeout", "120", "-v"};
    argv.insert(argv.end(), far.begin(), far.end());
    vline_ = std::make_unique<Process>(argv, Path("vline.log"));
    const std::string ready = "RFC 2217 at 127.0.0.1:";
    std::string log;
    ASSERT_TRUE(WaitForText(Path("vline.log"), ready, 20, &log));
    port_ = std::atoi(log.c_str() + log.find(ready) + ready.size());
  }
  void ConnectClient() {
    ASSERT_TRUE(client_.Connect(port_));
    // The client answers only after the server's DO COM-PORT has arrived.
    ASSERT_TRUE(client_.ReadUntil([&] { return client_.options.find(std::string{char(kDo), char(kComPort)}) != std::string::npos; }, 10));
    // The reply is WILL COM-PORT, then WILL and DO for telnet option 0 (binary transmission), so
    // all eight bits of the data pass both ways.
    client_.SendRaw(std::string{char(kIac), char(kWill), char(kComPort), char(kIac), char(kWill), 0,
                                char(kIac), char(kDo), 0});
    // The first notice tells the lines as they stand: DSR and CTS, no call.
    ASSERT_TRUE(client_.WaitState(kDsr | kCts, kDcd | kRi, 10));
  }
  std::string Summary() {
    std::string log;
    // Waits up to a second for any "vline: " line, then takes the text from the last one that
    // starts a line, or "" when there is none.
    WaitForText(Path("vline.log"), "vline: ", 1, &log);
    size_t at = log.rfind("\nvline: ");
    return at == std::string::npos ? "" : log.substr(at + 1);
  }

  std::unique_ptr<Process> vline_;
  int port_ = 0;
  TelnetClient client_;
};

// Raw bytes, zeros included, which a string literal would cut short.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(Rfc2217Test, SettingsAndDataCrossTheTelnetLayer) {
  ASSERT_NO_FATAL_FAILURE(Start({"--far-receive", Path("rx.tif")}));
  // 0x0001C200 = 115200, four bytes in network order.
  client_.ComPort(1, Bytes({0x00, 0x01, 0xC2, 0x00}));  // 115200
  EXPECT_TRUE(client_.WaitReply(101, Bytes({0x00, 0x01, 0xC2, 0x00}), 10));
  // Cleared so that the next wait can only match the answer to the query.
  client_.replies.clear();
  // A rate of 0 asks for the current rate; the answer is the 115200 set above.
  client_.ComPort(1, Bytes({0, 0, 0, 0}));  // query
  EXPECT_TRUE(client_.WaitReply(101, Bytes({0x00, 0x01, 0xC2, 0x00}), 10));
  client_.ComPort(5, Bytes({7}));  // DTR?
  // An answer of 8 is DTR on.
  EXPECT_TRUE(client_.WaitReply(105, Bytes({8}), 10));
  client_.ComPort(11, Bytes({0xFF}));  // modem state mask, a doubled IAC
  // The 0xFF goes out doubled and Parse takes it back as one byte.
  EXPECT_TRUE(client_.WaitReply(111, Bytes({0xFF}), 10));

  // The port has one user at a time.
  TelnetClient second;
  ASSERT_TRUE(second.Connect(port_));
  // The second connection is accepted and then closed by the server, which sets closed.
  EXPECT_TRUE(second.ReadUntil([&] { return second.closed; }, 10));

  // A 0xFF in the data goes to the modem once (which skips it before "AT")
  // and comes back in its echo doubled on the wire, single to the client.
  client_.SendData("\xFF" "ATE1\r");
  EXPECT_TRUE(client_.WaitData("OK\r\n", 10)) << client_.data;
  // The whole data stream is compared, so nothing may come before the echo.
  EXPECT_EQ(client_.data, "\xFF" "ATE1\r\r\nOK\r\n");
}

TEST_F(Rfc2217Test, FarCallRingsAndDtrDropHangsUp) {
  // The far end sends a 40-row white G3 page at normal resolution.
  ASSERT_TRUE(Shell("pbmmake -white 1728 40 | pnmtotiff -g3 -xresolution 204 -yresolution 98 > " +
                    Quote(Path("far.tif")) + " 2>/dev/null"));
  ASSERT_NO_FATAL_FAILURE(Start({"--far-send", Path("far.tif")}));
  client_.SendData("AT+FCLASS=1\r");
  ASSERT_TRUE(client_.WaitData("OK", 10));
  // Ringing: RING on the data path, RI up and then its trailing edge.
  EXPECT_TRUE(client_.WaitData("RING", 30)) << client_.data;
  EXPECT_TRUE(client_.WaitState(kRi, 0, 10));
  // After RI, a notice with the trailing-edge flag set and RI itself off.
  EXPECT_TRUE(client_.WaitState(kRiTrailingEdge, kRi, 10));

  // Only notifications after ATA count as the answer's carrier.
  size_t before = client_.states.size();
  client_.SendData("ATA\r");
  EXPECT_TRUE(client_.WaitState(kDcd | kDcdDelta, kRi, 10, before));
  EXPECT_TRUE(client_.WaitData("CONNECT", 20)) << client_.data;

  before = client_.states.size();
  client_.ComPort(5, Bytes({9}));  // DTR off
  EXPECT_TRUE(client_.WaitReply(105, Bytes({9}), 10));
  // Dropping DTR hangs up: a DCD change with DCD now off.
  EXPECT_TRUE(client_.WaitState(kDcdDelta, kDcd, 10, before));
  // The call broke off, so the line exits with 1.
  EXPECT_EQ(vline_->Wait(60), 1);
  // Summary reads the log again on each call.
  EXPECT_NE(Summary().find("far end sent 0 pages"), std::string::npos) << Summary();
  EXPECT_NE(Summary().find(": failed"), std::string::npos) << Summary();
}

TEST_F(Rfc2217Test, DteCallAndCtsHoldBackPageData) {
  ASSERT_NO_FATAL_FAILURE(Start({"--far-receive", Path("rx.tif"), "--bit-rate", "9600"}));
  client_.SendData("AT+FCLASS=1\r");
  ASSERT_TRUE(client_.WaitData("OK", 10));
  // The OK from AT+FCLASS=1 is already in data and is skipped.
  size_t before = client_.data.size();
  client_.SendData("ATD5550100\r");
  EXPECT_TRUE(client_.WaitState(kDcd, 0, 10));
  // The answering machine's first frame.
  ASSERT_TRUE(client_.WaitData("CONNECT", 30, before)) << client_.data;
  ASSERT_TRUE(client_.WaitData("OK", 30, before)) << client_.data;

  before = client_.data.size();
  // Class 1 transmit at modulation 96, the 9600 bit/s the far end takes.
  client_.SendData("AT+FTM=96\r");
  ASSERT_TRUE(client_.WaitData("CONNECT", 20, before)) << client_.data;
  // Three times what the modem buffers: it must hold the client back and
  // then let it go on, by CTS and by XOFF/XON, and send it all.
  size_t states_before = client_.states.size();
  before = client_.data.size();
  // DLE ETX ends the data stream after 12000 zero bytes.
  client_.SendData(std::string(12000, '\0') + "\x10\x03");
  // First CTS drops, with its change flag set, then it rises again.
  EXPECT_TRUE(client_.WaitState(kCtsDelta, kCts, 20, states_before));
  EXPECT_TRUE(client_.WaitState(kCtsDelta | kCts, 0, 30, states_before));
  EXPECT_TRUE(client_.WaitData("OK", 60, before)) << client_.data;
  std::string flow = client_.data.substr(before);
  // An XOFF must appear in the data after the page started, and an XON after it.
  size_t xoff = flow.find(char(kXoff));
  ASSERT_NE(xoff, std::string::npos);
  EXPECT_NE(flow.find(char(kXon), xoff), std::string::npos);

  client_.ComPort(5, Bytes({9}));  // DTR off
  // DTR off ends the call, and the line exits with 1.
  EXPECT_EQ(vline_->Wait(60), 1);
}

// A far machine that takes 2400 bit/s; there the modem needs many seconds
// to drain what it holds, and still lets the client go on, ends the
// transmission with OK and reads the next command.
TEST_F(Rfc2217Test, SlowPageHeldBackStillEndsWithOkAndCommandsAreRead) {
  ASSERT_NO_FATAL_FAILURE(Start({"--far-receive", Path("rx.tif"), "--bit-rate", "2400"}));
  client_.SendData("AT+FCLASS=1\r");
  ASSERT_TRUE(client_.WaitData("OK", 10));
  size_t before = client_.data.size();
  client_.SendData("ATD5550100\r");
  ASSERT_TRUE(client_.WaitData("CONNECT", 30, before)) << client_.data;
  ASSERT_TRUE(client_.WaitData("OK", 30, before)) << client_.data;

  before = client_.data.size();
  client_.SendData("AT+FTM=24\r");
  ASSERT_TRUE(client_.WaitData("CONNECT", 20, before)) << client_.data;
  before = client_.data.size();
  // Half the data of the 9600 test, which at 2400 bit/s still takes seconds to drain.
  client_.SendData(std::string(6000, '\0') + "\x10\x03");
  EXPECT_TRUE(client_.WaitData("OK", 60, before)) << client_.data;
  // No ERROR may appear between the end of the page and its OK.
  EXPECT_EQ(client_.data.find("ERROR", before), std::string::npos) << client_.data.substr(before);
  before = client_.data.size();
  client_.SendData("ATH0\r");
  // The next command must still be read and answered once the page is done.
  EXPECT_TRUE(client_.WaitData("OK", 20, before)) << client_.data.substr(before);
}

#ifdef VLINE_WITH_PORT_LAYER
// TARNO's own port layer as the client: what it needs of a modem's port.
TEST_F(Rfc2217Test, PortLayerSetsRateSeesRingAndCarrierAndHangsUpByDtr) {
  ASSERT_TRUE(Shell("pbmmake -white 1728 40 | pnmtotiff -g3 -xresolution 204 -yresolution 98 > " +
                    Quote(Path("far.tif")) + " 2>/dev/null"));
  ASSERT_NO_FATAL_FAILURE(StartLine({"--far-send", Path("far.tif")}));
  // The port layer connects to the same server the line announced.
  OpenedLine opened = OpenHostLine("rfc2217://127.0.0.1:" + std::to_string(port_));
  ASSERT_TRUE(opened.line) << opened.error;
  HostLine& line = *opened.line;
  std::string got;
  // Polls the port every 20 ms, appending what it reads to got, until done holds or the time is
  // up.
  auto until = [&](const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      line.Read(got);
      if (done()) return true;
      usleep(20000);
    }
    return false;
  };
  // Each predicate keeps its own text pointer and shares got by reference.
  auto heard = [&](const char* text) { return [&got, text] { return got.find(text) != std::string::npos; }; };

  EXPECT_TRUE(line.SetRate(38400));
  EXPECT_EQ(line.Rate(), 38400u);
  EXPECT_TRUE(line.ClearToSend());
  // No call yet, so carrier must be off.
  EXPECT_FALSE(line.Carrier());
  line.Write("AT+FCLASS=1\r");
  line.Flush();
  EXPECT_TRUE(until(heard("OK"), 10)) << got;
  EXPECT_TRUE(until([&] { return line.Ring(); }, 30)) << got;
  EXPECT_TRUE(until(heard("RING"), 10)) << got;
  line.Write("ATA\r");
  line.Flush();
  EXPECT_TRUE(until([&] { return line.Carrier(); }, 10)) << got;
  // DTR is dropped through the port layer itself, not through a raw COM-PORT command.
  line.SetDtr(false);
  EXPECT_TRUE(until([&] { return !line.Carrier(); }, 10));
  EXPECT_EQ(vline_->Wait(60), 1);
  EXPECT_NE(Summary().find(": failed"), std::string::npos) << Summary();
  // The port layer must report no fault after the hang-up.
  EXPECT_EQ(line.Fault(), "");
}
#endif

}  // namespace
}  // namespace vline_test
