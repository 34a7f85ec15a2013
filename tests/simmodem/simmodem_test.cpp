// The simulated modem judges what it is sent: its script language, and its
// verdict when the DTE strays from the script.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <thread>

#include "host_line.h"
#include "run_program.h"
#include "script.h"
#include "sim_modem.h"

using namespace simmodem;
using namespace std::string_literals;

namespace {

// Reads from line until want has arrived or two seconds have passed.
std::string ReadFor(HostLine& line, std::size_t want) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    line.Read(got);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

}  // namespace

TEST(SimModemScript, ByteItemsAndOptions) {
  struct Case {
    const char* line;
    std::string bytes;
  };
  const Case cases[] = {
      {"raw \"OK\\r\\n\"", "OK\r\n"},
      {"raw DLE ETX XON XOFF", std::string("\x10\x03\x11\x13", 4)},
      {"raw 0xFF 0x0 hex:\"10 03\"", std::string("\xFF\x00\x10\x03", 4)},
      {"raw 0x00*3 (0x10 \"A\")*2", std::string("\x00\x00\x00\x10" "A\x10" "A", 7)},
      {"data 0xFF 0x13 end=0x2E", std::string("\xFF\x13", 2)},
  };
  for (const Case& c : cases) {
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(c.line, "t", "", script, error)) << c.line << ": " << error;
    ASSERT_EQ(script.steps.size(), 1u);
    EXPECT_EQ(script.steps[0].bytes, c.bytes) << c.line;
  }
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript("expect data end=ETX,.,0x2C save=page.raw min=10", "t", "/base", script, error));
  const Step& s = script.steps[0];
  EXPECT_EQ(s.endBytes, std::string("\x03.,"));
  EXPECT_EQ(s.save, "/base/page.raw");
  EXPECT_EQ(s.min, 10);
  EXPECT_FALSE(s.hasContent);
}

TEST(SimModemScript, SyntaxErrorsNameTheLine) {
  const char* bad[] = {"expect \"ATZ", "raw BOGUS", "send OK", "expect /[/", "carrier maybe", "pause",
                       "expect data size=x", "expect silence 1 soon", "frobnicate"};
  for (const char* text : bad) {
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(std::string("# first\n") + text, "s.txt", "", script, error)) << text;
    EXPECT_EQ(error.rfind("s.txt:2: ", 0), 0u) << error;
  }
}

TEST(SimModemVerdict, WrongCommandFailsNamingScriptLine) {
  SimModem modem;
  ASSERT_TRUE(modem.Start({"# reset first\n\nexpect \"ATZ\"\nsend \"OK\"\n"})) << modem.error();
  OpenedLine opened = OpenTtyLine(modem.ptyPath());
  ASSERT_TRUE(opened.line) << opened.error;
  opened.line->Write("ATX\r");
  EXPECT_EQ(modem.Wait(), 1);
  EXPECT_NE(modem.errors().find("script.txt:3: expected command \"ATZ\", received \"ATX\""), std::string::npos)
      << modem.errors();
}

TEST(SimModemVerdict, SilenceAndLeftoversAreDeviations) {
  {
    SimModem modem;
    ASSERT_TRUE(modem.Start({"expect \"ATZ\"\n", true, false, 0.3}));
    EXPECT_EQ(modem.Wait(), 1);
    EXPECT_NE(modem.errors().find("script.txt:1: expected command \"ATZ\"; nothing arrived within 0.3 s"),
              std::string::npos)
        << modem.errors();
  }
  {
    SimModem modem;
    ASSERT_TRUE(modem.Start({"expect \"ATZ\"\nsend \"OK\"\n"}));
    OpenedLine opened = OpenTtyLine(modem.ptyPath());
    ASSERT_TRUE(opened.line);
    opened.line->Write("ATZ\rATH\r");
    EXPECT_EQ(modem.Wait(), 1);
    EXPECT_NE(modem.errors().find("unexpected input after the last step: \"ATH<CR>\""), std::string::npos)
        << modem.errors();
  }
}

TEST(SimModemVerdict, FramesAndPageDataBothWays) {
  // A Class 1 style exchange: a frame from the modem with a DLE inside, a
  // frame and page data from the DTE, saved without its escapes.
  SimModem modem;
  ASSERT_TRUE(modem.Start({"expect \"AT+FRH=3\"\n"
                           "raw \"\\r\\nCONNECT\\r\\n\"\n"
                           "data 0xFF 0x03 DLE\n"
                           "send \"OK\"\n"
                           "expect data 0xFF 0x13 0x10\n"
                           "expect data end=. save=page.raw size=4\n"
                           "expect until CR LF\n"}));
  OpenedLine opened = OpenTtyLine(modem.ptyPath());
  ASSERT_TRUE(opened.line);
  HostLine& line = *opened.line;
  line.Write("AT+FRH=3\r");
  std::string want = "\r\nCONNECT\r\n\xFF\x03\x10\x10\x10\x03\r\nOK\r\n"s;
  EXPECT_EQ(ReadFor(line, want.size()), want);
  line.Write(std::string("\xFF\x13\x10\x10\x10\x03", 6));
  line.Write(std::string("\x00\x10\x10\x80\x01\x10.", 7));
  line.Write("text\r\n");
  EXPECT_EQ(modem.Wait(), 0) << modem.errors();
  EXPECT_EQ(ReadFile(modem.dir() + "/page.raw"), std::string("\x00\x10\x80\x01", 4));
}

// The verdict and the messages agree: a deviation is never printed for a run
// that then passes. A client that resets the connection while a step waits
// for DTR (the answer to its telnet negotiation can then not be written) has
// left, which is no deviation; the DTR change it sent still counts.
TEST(SimModemVerdict, AClientGoneWhileWaitingForDtrIsNoDeviation) {
  std::string dir = MakeTempDir("simmodem");
  WriteFile(dir + "/script.txt", "expect dtr off\nend loose\n");
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl(SIMMODEM_PROGRAM, SIMMODEM_PROGRAM, "--script", (dir + "/script.txt").c_str(), "--rfc2217", "0",
          "--timeout", "3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  std::string served;
  char c;
  while (served.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) served += c;
  int port = 0;
  ASSERT_EQ(std::sscanf(served.c_str(), "rfc2217 127.0.0.1:%d", &port), 1) << served;

  // The modem is held still while the client connects, asks for binary
  // mode, drops DTR and resets the connection: it finds all of that at once.
  kill(pid, SIGSTOP);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string bytes = "\xFF\xFB\x00\xFF\xFA\x2C\x05\x09\xFF\xF0"s;  // WILL BINARY; SET-CONTROL DTR off
  ASSERT_EQ(send(client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  linger reset{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(client);
  kill(pid, SIGCONT);

  int status = 0;
  waitpid(pid, &status, 0);
  std::string errors;
  while (read(err[0], &c, 1) == 1) errors += c;
  close(out[0]);
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
  EXPECT_EQ(errors, "");
}
