// The one serial port and its byte operations. The fax code calls only the
// Port* functions below; they act on the current SerialPort, which a test
// may replace with one of its own (usually over a MemoryLine).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host_line.h"
#include "port_setting.h"

// Console prefix of every fatal port error.
inline constexpr std::string_view PortFatalPrefix = "DOS/TARNO/UART1: ";

// One empty receive check in DataMode counts as an idle poll for every
// IdlePollMs of silence, so the page receiver's limit of 400 polls means ten
// seconds without a byte.
constexpr int IdlePollMs = 25;

struct SerialPort {
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  PortDriver driver = PortDriver::Uart;
  uint16_t address = 0;
  uint8_t irq = 0;
  uint8_t picMask = 0;
  bool secondPic = false;
  uint8_t fossilPort = 0;
  bool x00 = false;        // no FOSSIL driver runs under Linux, so never set
  std::string DriverId;    // 67: what carries the port
  bool open = false;       // set to a rate and running

  bool TransferMode = false;
  bool DataMode = false;
  uint16_t TxPending = 0;  // bytes written but held back by the line
  uint16_t CommandDelay = 300;
  uint16_t IdlePolls = 0;

  std::string portSpec;        // the port specification as applied (upper case, 8)
  std::string location;    // the host line: device path or rfc2217://host:port
  std::unique_ptr<HostLine> line;

  // Received bytes taken from the line and not yet read.
  std::string received;
  std::size_t readPos = 0;
  int wakeFd = -1;         // registered with the clock while the line has one
  long idleMark = -1;      // milliseconds of day of the last byte or idle count
};

// The port the operations act on: the program's own unless a test set one.
SerialPort& CurrentPort();
void SetCurrentPort(SerialPort* port);  // nullptr restores the program's port

// Puts line under port (replacing any line it had), as PortSpecify does
// after opening one; tests use it with a MemoryLine.
void AttachLine(SerialPort& port, std::unique_ptr<HostLine> line);

// Outcome of an operation that is fatal on failure: the caller prints
// message as one console line and ends the run with exit code 0.
struct PortStatus {
  bool ok = true;
  std::string message;  // the whole console line, prefix included
};

// Applies a port specification: parses it, chooses the host line (see
// ChooseHostLine) and opens it, leaving the line's rate as it found it.
PortStatus PortSpecify(std::string_view portSpec);
// Runs the port at rate with a fresh empty receive buffer and DTR raised.
// False when the line cannot run that rate; it then keeps its old rate.
bool PortSetRate(uint32_t rate);
uint32_t PortGetRate();
bool PortBytesWaiting();
bool PortReceive(uint8_t& byte);
bool PortPeek(uint8_t& byte);
void PortSend(uint8_t byte);
void PortSend(std::string_view bytes);
void PortFlush();
// Bytes sent that have not yet left this machine (0 where the line cannot tell).
std::size_t PortQueued();
bool PortCarrier();
void PortDtr(bool on);
bool PortClearToSend();
bool PortRing();
// Flow control is done by the page sender itself, so these change nothing.
void PortSoftFlow();
void PortHardFlow();
void PortClose();

// Waits up to ms for a received byte without spinning (the line wakes the
// clock's idle); true when one is waiting. A key press also ends the wait.
bool PortWaitForInput(int ms);
// The line's first I/O failure as text (hang-up, lost connection); empty
// while the line is sound.
std::string PortFault();
