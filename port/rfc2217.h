// Telnet framing and the COM-PORT-OPTION commands (RFC 2217) that network
// serial servers speak. Shared by the port's client and the test modem's
// server, so both sides frame bytes the same way.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rfc2217 {

enum : uint8_t {
  Se = 240,
  Sb = 250,
  Will = 251,
  Wont = 252,
  Do = 253,
  Dont = 254,
  Iac = 255,
};

// Telnet options in use.
enum : uint8_t {
  OptBinary = 0,
  OptSuppressGoAhead = 3,
  OptComPort = 44,
};

// COM-PORT-OPTION commands as the client sends them; the server answers with
// the same command plus ServerOffset.
enum : uint8_t {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
  ServerOffset = 100,
};

// Values of SET-CONTROL used here.
enum : uint8_t {
  ControlNoFlow = 1,
  ControlDtrQuery = 7,
  ControlDtrOn = 8,
  ControlDtrOff = 9,
  ControlRtsOn = 11,
  ControlRtsOff = 12,
};

// Bits of the modem state byte.
enum : uint8_t {
  ModemCtsDelta = 0x01,
  ModemDsrDelta = 0x02,
  ModemRiTrailingEdge = 0x04,
  ModemDcdDelta = 0x08,
  ModemCts = 0x10,
  ModemDsr = 0x20,
  ModemRi = 0x40,
  ModemDcd = 0x80,
};

constexpr uint8_t ParityNone = 1;
constexpr uint8_t StopBitsOne = 1;

// One negotiation or subnegotiation found in the stream.
struct TelnetCommand {
  uint8_t verb = 0;    // Will, Wont, Do, Dont or Sb
  uint8_t option = 0;
  std::string data;    // Sb only: the bytes after the option, IAC undoubled
};

// Splits a received telnet stream into data bytes and commands; keeps its
// state across calls, so a command may straddle two reads.
class TelnetDecoder {
 public:
  void Feed(std::string_view bytes, std::string& data, std::vector<TelnetCommand>& commands);

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  State state_ = State::Data;
  uint8_t verb_ = 0;
  TelnetCommand sub_;
  bool subHasOption_ = false;
};

// Data bytes with every IAC doubled.
std::string EscapeData(std::string_view bytes);
std::string Negotiation(uint8_t verb, uint8_t option);
// A COM-PORT-OPTION subnegotiation carrying command and value.
std::string ComPortCommand(uint8_t command, std::string_view value);
std::string ByteValue(uint8_t value);
// Rates travel as four bytes, most significant first.
std::string RateValue(uint32_t rate);
uint32_t ReadRate(std::string_view value);

}  // namespace rfc2217
