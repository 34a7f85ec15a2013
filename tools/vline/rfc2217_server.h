// The modem's serial port as a telnet COM-PORT-OPTION server (RFC 2217) on a
// loopback TCP port: data both ways, the DTE's rate and DTR, and the modem
// lines (carrier, ring indicator, CTS, DSR) notified to the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vline {

// Modem state bits of NOTIFY-MODEMSTATE.
enum ModemStateBits : uint8_t {
  kCtsDelta = 0x01,
  kDsrDelta = 0x02,
  kRiTrailingEdge = 0x04,
  kDcdDelta = 0x08,
  kCts = 0x10,
  kDsr = 0x20,
  kRi = 0x40,
  kDcd = 0x80,
};

class Rfc2217Server {
 public:
  Rfc2217Server() = default;
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;
  ~Rfc2217Server();

  // Listens on 127.0.0.1:port (port 0 picks a free one; see port()).
  bool Listen(int port, std::string* error);
  int port() const { return port_; }
  int listen_fd() const { return listen_fd_; }
  int client_fd() const { return client_fd_; }
  bool connected() const { return client_fd_ >= 0; }

  // Takes a waiting connection; a second client while one is served is
  // turned away.
  void Accept();
  // Reads from the client; data bytes are appended to `data`. Returns false
  // when the client has gone.
  bool Receive(std::string* data);
  void Disconnect();

  // Data for the client; IAC bytes are doubled.
  void SendData(const uint8_t* buf, size_t len);
  void Flush();
  bool HasOutput() const { return !out_.empty() && !suspended_; }

  // The modem's lines; a change is notified as the client's mask allows.
  void SetModemLines(bool dcd, bool ri, bool cts);

  bool dtr() const { return dtr_; }
  uint32_t baud() const { return baud_; }
  // True when the client asked for in-band XON/XOFF or chose no flow control
  // scheme at all.
  bool wants_xon_xoff() const { return flow_ != 3; }
  // Set when DTR has changed since the last call.
  bool TakeDtrChange();

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  void HandleOption(uint8_t verb, uint8_t option);
  void HandleSubnegotiation();
  void HandleComPortCommand(uint8_t command, const std::string& value);
  void Reply(uint8_t command, const std::string& value);
  void SendRaw(const std::string& bytes);
  void NotifyModemState(uint8_t deltas);
  uint8_t LineBits() const;

  int listen_fd_ = -1;
  int client_fd_ = -1;
  int port_ = 0;
  std::string out_;
  bool suspended_ = false;

  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::string sub_;
  bool com_port_agreed_ = false;
  // Options we asked for or agreed to, on our side (WILL) and the client's
  // (DO); a request is answered only when it changes one of these.
  bool will_[256] = {};
  bool do_[256] = {};

  uint32_t baud_ = 19200;
  uint8_t data_size_ = 8;
  uint8_t parity_ = 1;
  uint8_t stop_size_ = 1;
  uint8_t flow_ = 0;  // 0 = never chosen, 1 none, 2 XON/XOFF, 3 hardware
  uint8_t inbound_flow_ = 14;
  bool dtr_ = true;
  bool dtr_changed_ = false;
  bool rts_ = true;
  bool brk_ = false;
  uint8_t modem_mask_ = 0xFF;
  uint8_t line_mask_ = 0;
  bool dcd_ = false;
  bool ri_ = false;
  bool cts_ = true;
};

}  // namespace vline
