// The line under the serial port: a tty device, a pseudo-terminal, a network
// serial server (RFC 2217) or, for tests, a line held in memory. The port
// operations see only this interface.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HostLine {
 public:
  virtual ~HostLine() = default;

  // Where the line leads: a device path or "rfc2217://host:port".
  virtual std::string Location() const = 0;
  // A short description for DriverId.
  virtual std::string Description() const = 0;

  // Appends whatever has arrived, without waiting.
  virtual void Read(std::string& received) = 0;
  // Hands bytes to the line, waiting while it has no room. A line may hold
  // them back until Flush or the next Read.
  virtual void Write(std::string_view bytes) = 0;
  virtual void Flush() {}
  // Bytes written and held back.
  virtual std::size_t Pending() const { return 0; }
  // Bytes handed on and not yet gone out of this machine (the kernel's
  // output queue of a tty or socket), held-back bytes included.
  virtual std::size_t Queued() const { return Pending(); }
  // Drops received bytes not yet read.
  virtual void DiscardInput() = 0;

  // False when the line cannot run the rate; it then keeps its old one.
  virtual bool SetRate(uint32_t rate) = 0;
  virtual uint32_t Rate() = 0;

  virtual void SetDtr(bool on) = 0;
  virtual bool Carrier() = 0;
  virtual bool ClearToSend() = 0;
  virtual bool Ring() = 0;

  // A descriptor that becomes readable when input arrives; -1 when there is
  // none (a failed line must not keep waking a waiting program).
  virtual int WakeFd() const = 0;
  // The first I/O failure seen, as text; empty while the line is sound.
  virtual std::string Fault() const = 0;
};

struct OpenedLine {
  std::unique_ptr<HostLine> line;
  std::string error;  // the system's reason when line is null
};

// Opens location: "rfc2217://host:port" for a network serial server,
// anything else as a tty device or pseudo-terminal.
OpenedLine OpenHostLine(const std::string& location);
OpenedLine OpenTtyLine(const std::string& path);
OpenedLine OpenRfc2217Line(const std::string& host, const std::string& service);

// A line in memory for tests of the code above the port: the test feeds what
// the modem says, reads what was sent, and sets the modem's lines.
class MemoryLine : public HostLine {
 public:
  std::string Location() const override { return "memory"; }
  std::string Description() const override { return "memory line"; }
  void Read(std::string& received) override;
  void Write(std::string_view bytes) override;
  void DiscardInput() override { incoming.clear(); }
  bool SetRate(uint32_t r) override;
  uint32_t Rate() override { return rate; }
  void SetDtr(bool on) override;
  bool Carrier() override { return carrier; }
  bool ClearToSend() override { return cts; }
  bool Ring() override { return ring; }
  int WakeFd() const override { return -1; }
  std::string Fault() const override { return {}; }

  // Bytes from the modem, as yet unread by the port.
  void Feed(std::string_view bytes) { incoming.append(bytes); }
  // Everything the port sent since the last call.
  std::string TakeSent();

  std::string incoming;
  std::string sent;
  uint32_t rate = 0;
  std::vector<uint32_t> rateRequests;  // every SetRate in order, also refused ones
  std::vector<uint32_t> refusedRates;  // rates SetRate declines
  bool dtr = true;
  std::vector<bool> dtrChanges;  // every SetDtr in order
  bool carrier = false;
  bool cts = true;
  bool ring = false;
  // Called after each write with the bytes written, so a test can answer a
  // command as a modem would (by feeding the reply).
  std::function<void(MemoryLine&, std::string_view)> onWrite;
};
