/*
 * Serves one telnet client on a loopback port and speaks COM-PORT-OPTION, so the client sees the
 * modem as a serial port. Listen sets up the non-blocking socket. Accept takes a client, resets
 * the per-connection state and sends the opening DO and WILL offers. Receive runs a byte-wise
 * telnet state machine: data bytes go to the caller, option verbs go to HandleOption, and
 * subnegotiations go to HandleComPortCommand, which updates the settings and answers through
 * Reply. Every outgoing byte passes through SendRaw into a bounded queue that Flush drains unless
 * the client has suspended flow. DTR transitions are latched for TakeDtrChange.
 */
#include "rfc2217_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vline {

namespace {

// WILL, WONT, DO and DONT occupy 251 to 254 in that order, which lets Receive recognise a verb
// with a single range check.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION commands from the client; the server answers with +100.
enum : uint8_t {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
// Example: the reply to SET-BAUDRATE (1) goes out as command 101.
constexpr uint8_t kServerOffset = 100;
constexpr char kSignatureText[] = "TARNO virtual phone line";

// Options we are willing to enable on our side and on the client's side.
bool WeSupport(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }
// COM-PORT is accepted only on the client's side: we send DO COM-PORT, and WeSupport makes a
// client's DO COM-PORT get WONT.
bool ClientMaySupport(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Rfc2217Server::~Rfc2217Server() {
  Disconnect();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool Rfc2217Server::Listen(int port, std::string* error) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) {
    *error = std::string("cannot create a socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  // SO_REUSEADDR lets a restarted server bind the port again while old connections are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 2) != 0) {
    *error = "cannot listen on [127.0.0.1:" + std::to_string(port) + "]: " + strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  // Reads back the bound port so that port() reports the one the kernel picked when 0 was passed.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  SetNonBlocking(listen_fd_);
  return true;
}

void Rfc2217Server::Accept() {
  int fd = accept(listen_fd_, nullptr, nullptr);
  // On the non-blocking socket, accept fails with EAGAIN when nothing waits; that error and any
  // other are ignored.
  if (fd < 0) return;
  if (client_fd_ >= 0) {
    close(fd);
    return;
  }
  SetNonBlocking(fd);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  // Only the connection state is reset here; baud_, data_size_, parity_, stop_size_, inbound_flow_
  // and the modem lines carry over from before.
  out_.clear();
  suspended_ = false;
  state_ = State::kData;
  com_port_agreed_ = false;
  flow_ = 0;
  modem_mask_ = 0xFF;
  line_mask_ = 0;
  // Opening a port raises DTR.
  if (!dtr_) dtr_changed_ = true;
  dtr_ = true;
  rts_ = true;
  for (bool& b : will_) b = false;
  for (bool& b : do_) b = false;
  // These marks record the offers sent just below, so the client's matching WILL or DO is not
  // answered a second time.
  do_[kComPort] = do_[kBinary] = do_[kSuppressGoAhead] = true;
  will_[kBinary] = will_[kSuppressGoAhead] = true;
  std::string hello;
  for (uint8_t option : {kComPort, kBinary, kSuppressGoAhead})
    hello += std::string{char(kIac), char(kDo), char(option)};
  for (uint8_t option : {kBinary, kSuppressGoAhead})
    hello += std::string{char(kIac), char(kWill), char(option)};
  SendRaw(hello);
}

void Rfc2217Server::Disconnect() {
  if (client_fd_ < 0) return;
  close(client_fd_);
  client_fd_ = -1;
  out_.clear();
  // Closing a port drops DTR, which hangs the modem up.
  if (dtr_) dtr_changed_ = true;
  dtr_ = false;
}

bool Rfc2217Server::TakeDtrChange() {
  bool changed = dtr_changed_;
  dtr_changed_ = false;
  return changed;
}

bool Rfc2217Server::Receive(std::string* data) {
  uint8_t buf[1024];
  ssize_t n = read(client_fd_, buf, sizeof buf);
  // EOF or a hard error ends the session; with EAGAIN or EINTR, n is negative and the loop below
  // runs zero times.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Disconnect();
    return false;
  }
  // state_ persists across calls, so an IAC sequence split over two reads resumes where it
  // stopped.
  for (ssize_t i = 0; i < n; ++i) {
    uint8_t c = buf[i];
    switch (state_) {
      case State::kData:
        if (c == kIac)
          state_ = State::kIac;
        else
          data->push_back(static_cast<char>(c));
        break;
      case State::kIac:
        // IAC IAC is an escaped data byte of 255.
        if (c == kIac) {
          data->push_back(static_cast<char>(c));
          state_ = State::kData;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::kOption;
        } else if (c == kSb) {
          sub_.clear();
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA and the like carry nothing for us
        }
        break;
      case State::kOption:
        HandleOption(verb_, c);
        state_ = State::kData;
        break;
      case State::kSub:
        // Bytes past 256 are dropped, but the SE is still awaited so the stream stays in step.
        if (c == kIac)
          state_ = State::kSubIac;
        else if (sub_.size() < 256)
          sub_.push_back(static_cast<char>(c));
        break;
      case State::kSubIac:
        if (c == kSe) {
          HandleSubnegotiation();
          state_ = State::kData;
        } else {
          // IAC followed by anything but SE, normally a doubled IAC, stores the second byte, so
          // IAC IAC inside a subnegotiation yields one 255.
          if (sub_.size() < 256) sub_.push_back(static_cast<char>(c));
          state_ = State::kSub;
        }
        break;
    }
  }
  Flush();
  return client_fd_ >= 0;
}

void Rfc2217Server::HandleOption(uint8_t verb, uint8_t option) {
  auto send = [this](uint8_t v, uint8_t o) { SendRaw(std::string{char(kIac), char(v), char(o)}); };
  switch (verb) {
    case kWill:
      if (!ClientMaySupport(option)) {
        send(kDont, option);
        break;
      }
      // Only a change of state is answered; acknowledging an unchanged option would let both sides
      // answer each other without end.
      if (!do_[option]) {
        do_[option] = true;
        send(kDo, option);
      }
      // The first agreement on COM-PORT sends the current line state with no delta bits.
      if (option == kComPort && !com_port_agreed_) {
        com_port_agreed_ = true;
        NotifyModemState(0);
      }
      break;
    case kWont:
      if (do_[option]) {
        do_[option] = false;
        send(kDont, option);
      }
      if (option == kComPort) com_port_agreed_ = false;
      break;
    case kDo:
      if (!WeSupport(option)) {
        send(kWont, option);
      } else if (!will_[option]) {
        will_[option] = true;
        send(kWill, option);
      }
      break;
    case kDont:
      if (will_[option]) {
        will_[option] = false;
        send(kWont, option);
      }
      break;
  }
}

void Rfc2217Server::HandleSubnegotiation() {
  // sub_[0] is the option code and sub_[1] the command; anything shorter, or for another option,
  // is ignored.
  if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kComPort) return;
  // Some clients skip the WILL; a command is agreement enough.
  if (!com_port_agreed_) {
    com_port_agreed_ = true;
    NotifyModemState(0);
  }
  HandleComPortCommand(static_cast<uint8_t>(sub_[1]), sub_.substr(2));
}

void Rfc2217Server::HandleComPortCommand(uint8_t command, const std::string& value) {
  // v is the first value byte, or 0 when no value came, so a bare one-byte command acts as a
  // query.
  uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
  switch (command) {
    case kSignature:
      // Only a signature request without text is answered; a client announcing its own signature
      // gets no reply.
      if (value.empty()) Reply(command, kSignatureText);
      break;
    case kSetBaudRate: {
      if (value.size() < 4) return;
      uint32_t rate = 0;
      // The rate is big-endian: bytes 00 00 4B 00 give 19200. A rate of 0 is a query, and the
      // reply carries the current baud_.
      for (int i = 0; i < 4; ++i) rate = (rate << 8) | static_cast<uint8_t>(value[i]);
      if (rate != 0) baud_ = rate;
      std::string reply(4, '\0');
      for (int i = 0; i < 4; ++i) reply[i] = static_cast<char>(baud_ >> (24 - 8 * i));
      Reply(command, reply);
      break;
    }
    case kSetDataSize:
      // Out-of-range values, including the 0 query, leave the setting unchanged and just report
      // it; the same holds for parity and stop size.
      if (v >= 5 && v <= 8) data_size_ = v;
      Reply(command, std::string(1, char(data_size_)));
      break;
    case kSetParity:
      if (v >= 1 && v <= 5) parity_ = v;
      Reply(command, std::string(1, char(parity_)));
      break;
    case kSetStopSize:
      if (v >= 1 && v <= 3) stop_size_ = v;
      Reply(command, std::string(1, char(stop_size_)));
      break;
    case kSetControl: {
      uint8_t answer = v;
      switch (v) {
        // A query returns the matching state: 0 asks flow control, which reports 2 (XON/XOFF)
        // while none was ever chosen; 4 asks BREAK, 7 DTR, 10 RTS and 13 inbound flow. A setting
        // value is echoed back as given.
        case 0: answer = flow_ == 0 ? 2 : flow_; break;
        case 1: case 2: case 3: flow_ = v; break;
        case 4: answer = brk_ ? 5 : 6; break;
        case 5: brk_ = true; break;
        case 6: brk_ = false; break;
        case 7: answer = dtr_ ? 8 : 9; break;
        case 8: case 9:
          // The change is latched only on a real transition; for example, 8 while DTR is already
          // on leaves dtr_changed_ false.
          if (dtr_ != (v == 8)) dtr_changed_ = true;
          dtr_ = v == 8;
          break;
        case 10: answer = rts_ ? 11 : 12; break;
        case 11: case 12: rts_ = v == 11; break;
        case 13: answer = inbound_flow_; break;
        case 14: case 15: case 16: inbound_flow_ = v; break;
        default: break;  // DCD, DTR and DSR flow control: taken as given
      }
      Reply(command, std::string(1, char(answer)));
      break;
    }
    case kFlowControlSuspend:
      // While suspended, Flush keeps everything in out_; resume sends the whole backlog at once.
      suspended_ = true;
      break;
    case kFlowControlResume:
      suspended_ = false;
      Flush();
      break;
    case kSetLineStateMask:
      line_mask_ = v;
      Reply(command, std::string(1, char(line_mask_)));
      break;
    case kSetModemStateMask:
      modem_mask_ = v;
      Reply(command, std::string(1, char(modem_mask_)));
      // A new mask triggers an immediate notification filtered by that mask.
      NotifyModemState(0);
      break;
    case kPurgeData:
      // 1 purges what waits for the client; nothing waits towards the modem
      // here, since the modem takes the client's data as it comes.
      if (v == 1 || v == 3) out_.clear();
      Reply(command, std::string(1, char(v)));
      break;
    default:
      break;
  }
}

void Rfc2217Server::Reply(uint8_t command, const std::string& value) {
  // Example: answering SET-DATASIZE with 8 sends IAC SB 44 102 8 IAC SE; any value byte of 255 is
  // doubled.
  std::string msg{char(kIac), char(kSb), char(kComPort), char(command + kServerOffset)};
  for (char c : value) {
    msg.push_back(c);
    if (static_cast<uint8_t>(c) == kIac) msg.push_back(c);
  }
  msg.push_back(char(kIac));
  msg.push_back(char(kSe));
  SendRaw(msg);
}

uint8_t Rfc2217Server::LineBits() const {
  // DSR is always reported on.
  return (dcd_ ? kDcd : 0) | (ri_ ? kRi : 0) | kDsr | (cts_ ? kCts : 0);
}

void Rfc2217Server::NotifyModemState(uint8_t deltas) {
  if (!com_port_agreed_) return;
  // Delta bits are ORed in only for this message; LineBits carries levels alone.
  uint8_t value = (LineBits() | deltas) & modem_mask_;
  Reply(kNotifyModemState, std::string(1, char(value)));
}

void Rfc2217Server::SetModemLines(bool dcd, bool ri, bool cts) {
  uint8_t before = LineBits();
  // RI reports only its trailing edge (on to off), and DSR never changes, so it has no delta.
  uint8_t deltas = (dcd != dcd_ ? kDcdDelta : 0) | (cts != cts_ ? kCtsDelta : 0) |
                   (ri_ && !ri ? kRiTrailingEdge : 0);
  dcd_ = dcd;
  ri_ = ri;
  cts_ = cts;
  // Example: DCD rising with CTS on gives changed 0x88 and a notified value of 0xB8 (DCD, DSR, CTS
  // and the DCD delta) under mask 0xFF.
  uint8_t changed = static_cast<uint8_t>(before ^ LineBits()) | deltas;
  // Line levels are stored even with no client, so the next client's first notification reports
  // them.
  if (client_fd_ >= 0 && (changed & modem_mask_) != 0) {
    NotifyModemState(deltas);
    Flush();
  }
}

void Rfc2217Server::SendData(const uint8_t* buf, size_t len) {
  if (client_fd_ < 0) return;
  std::string bytes;
  bytes.reserve(len + 8);
  for (size_t i = 0; i < len; ++i) {
    bytes.push_back(static_cast<char>(buf[i]));
    if (buf[i] == kIac) bytes.push_back(static_cast<char>(kIac));
  }
  SendRaw(bytes);
}

void Rfc2217Server::SendRaw(const std::string& bytes) {
  if (client_fd_ < 0) return;
  out_ += bytes;
  // A client that stops reading for long loses the oldest bytes, not us.
  constexpr size_t kMaxQueued = 256 * 1024;
  // Example: 250 KiB queued plus 10 KiB new leaves the newest 256 KiB, dropping 4 KiB from the
  // front.
  if (out_.size() > kMaxQueued) out_.erase(0, out_.size() - kMaxQueued);
  Flush();
}

void Rfc2217Server::Flush() {
  if (client_fd_ < 0 || suspended_) return;
  while (!out_.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short or refused send leaves the
    // rest for a later Flush.
    ssize_t n = send(client_fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    out_.erase(0, static_cast<size_t>(n));
  }
}

}  // namespace vline
