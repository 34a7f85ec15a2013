// The port specification of the PO directive ("2", "2E8X5", "F1") and where
// it leads on this machine: a serial device, a pseudo-terminal or a network
// serial server.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class PortDriver { Uart, Fossil };

// The standard ports 1 to 4.
struct ComPortEntry {
  uint16_t address;
  uint8_t irq;
};
inline constexpr ComPortEntry ComPortTable[4] = {
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// Only this much of a port specification counts.
constexpr std::size_t PortSpecLength = 8;

struct ParsedPortSpec {
  bool ok = false;
  std::string error;  // the fatal message without its prefix when !ok
  std::string portSpec;   // upper-cased, cut to PortSpecLength
  PortDriver driver = PortDriver::Uart;
  int comNumber = 0;  // 1-4 for the numbered form, else 0
  uint16_t address = 0;
  uint8_t irq = 0;
  uint8_t picMask = 0;     // 1 shifted left by (irq mod 8)
  bool secondPic = false;  // irq above 7
  uint8_t fossilPort = 0;  // 0-based
};

ParsedPortSpec ParsePortSpec(std::string_view text);

// The environment variable that points a port specification at a host line,
// "TARNO_PORT_" followed by the port specification ("TARNO_PORT_2E8X5").
std::string PortEnvName(std::string_view portSpec);

// Prefix of a host line location that names a network serial server.
inline constexpr std::string_view Rfc2217Scheme = "rfc2217://";

struct HostLineChoice {
  std::string location;  // a device path or "rfc2217://host:port"
  std::string error;     // set when no line could be chosen
};

// Environment lookup; getenv unless a test hands in its own.
using EnvLookup = std::function<const char*(const char*)>;

// The host line for a port specification: the environment variable when set,
// else COM n and Fn on /dev/ttyS(n-1), and an address form on the serial
// device whose I/O port the kernel reports under sysfsRoot.
HostLineChoice ChooseHostLine(const ParsedPortSpec& portSpec, const EnvLookup& env = {},
                              const std::string& sysfsRoot = "/sys/class/tty");
