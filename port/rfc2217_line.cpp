// A network serial server reached over TCP with the telnet COM-PORT-OPTION
// (RFC 2217): rate, data format and DTR go to the server, and the server
// notifies carrier, CTS and RI.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host_line.h"
#include "rfc2217.h"

namespace {

using namespace rfc2217;
using Steady = std::chrono::steady_clock;

// Both limits are in milliseconds. ConnectMs bounds each address tried, and NegotiateMs bounds the
// wait for COM-PORT-OPTION agreement.
constexpr int ConnectMs = 5000;
constexpr int NegotiateMs = 5000;
// How long a rate change waits for the server to confirm it.
constexpr int RateReplyMs = 2000;
// A server that takes no data for this long has stopped for good.
constexpr int WriteStallMs = 10000;
// Written bytes are held back up to this many before they go out.
constexpr std::size_t HoldBack = 1024;

std::string SystemError(int err) { return std::strerror(err); }

// Owns the connected non-blocking socket, which the destructor closes. Incoming bytes pass through
// decoder_ into data_ and commands. Outgoing telnet bytes collect in out_ until Send. Once Fail
// runs, dead_ stops all further I/O.
class Rfc2217Line : public HostLine {
 public:
  Rfc2217Line(int fd, std::string host, std::string service)
      : fd_(fd), host_(std::move(host)), service_(std::move(service)) {}
  ~Rfc2217Line() override {
    if (fd_ >= 0) close(fd_);
  }

  // Agrees on binary transfer and COM-PORT-OPTION, sets 8N1 without flow
  // control, asks for modem-line notifications and learns the current rate.
  std::string Negotiate() {
    // Each option is offered and requested together so both directions agree. Only COM-PORT-OPTION
    // is waited for below.
    Queue(Negotiation(Will, OptBinary) + Negotiation(Do, OptBinary) +
          Negotiation(Will, OptSuppressGoAhead) + Negotiation(Do, OptSuppressGoAhead) +
          Negotiation(Will, OptComPort));
    // Marked before any reply arrives, so Answer treats the server's matching DO/WILL as agreement
    // and does not answer it again.
    willSent_[OptBinary] = willSent_[OptSuppressGoAhead] = willSent_[OptComPort] = true;
    doSent_[OptBinary] = doSent_[OptSuppressGoAhead] = true;
    Send();
    if (!WaitFor([this] { return comPortAgreed_ || comPortRefused_; }, NegotiateMs))
      return dead_ ? fault_ : "the server did not answer the COM-PORT-OPTION";
    if (comPortRefused_) return "the server refuses the COM-PORT-OPTION";

    // The closing SET-BAUDRATE with value 0 asks for the current rate rather than setting one. Its
    // reply fills rate_.
    rateReplied_ = false;
    Queue(ComPortCommand(SetDataSize, ByteValue(8)) + ComPortCommand(SetParity, ByteValue(ParityNone)) +
          ComPortCommand(SetStopSize, ByteValue(StopBitsOne)) +
          ComPortCommand(SetControl, ByteValue(ControlNoFlow)) +
          ComPortCommand(SetLineStateMask, ByteValue(0)) +
          ComPortCommand(SetModemStateMask, ByteValue(0xFF)) +
          ComPortCommand(SetControl, ByteValue(ControlDtrOn)) +
          ComPortCommand(SetControl, ByteValue(ControlRtsOn)) + ComPortCommand(SetBaudRate, RateValue(0)));
    Send();
    // A missing rate reply is not fatal; rate_ then stays 0 until a later reply or SetRate.
    WaitFor([this] { return rateReplied_; }, RateReplyMs);
    if (dead_) return fault_;
    return {};
  }

  std::string Location() const override { return "rfc2217://" + HostPort(); }
  std::string Description() const override { return "RFC 2217 server " + HostPort(); }

  // Queued answers go out first; Pump(0) then collects whatever has already arrived, without
  // waiting.
  void Read(std::string& received) override {
    Send();
    Pump(0);
    received += data_;
    data_.clear();
  }

  void Write(std::string_view bytes) override {
    if (dead_) return;
    Queue(EscapeData(bytes));
    // Counts caller bytes, not escaped telnet bytes. Sending begins once the queue reaches
    // HoldBack.
    pendingData_ += bytes.size();
    if (out_.size() >= HoldBack) Send();
  }
  void Flush() override { Send(); }
  std::size_t Pending() const override { return pendingData_; }
  std::size_t Queued() const override {
    int unsent = 0;
    // SIOCOUTQ reports bytes still in the socket's kernel send queue. On error only pendingData_
    // counts.
    if (fd_ < 0 || ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
    return pendingData_ + static_cast<std::size_t>(unsent);
  }

  void DiscardInput() override {
    Pump(0);
    data_.clear();
    // Pump first drops data already arrived here. PURGE-DATA value 1 asks the server to purge its
    // own receive buffer.
    Queue(ComPortCommand(PurgeData, ByteValue(1)));
    Send();
  }

  bool SetRate(uint32_t rate) override {
    if (dead_ || rate == 0) return false;
    rateReplied_ = false;
    Queue(ComPortCommand(SetBaudRate, RateValue(rate)));
    Send();
    // A server that never confirms is taken at its word.
    if (!WaitFor([this] { return rateReplied_; }, RateReplyMs) && !dead_) rate_ = rate;
    // The server may confirm a different rate: asking for 115200 and hearing 57600 sets rate_ to
    // 57600 and returns false.
    return rate_ == rate;
  }
  uint32_t Rate() override {
    // Picks up a rate reply that came after SetRate gave up waiting.
    Pump(0);
    return rate_;
  }

  void SetDtr(bool on) override {
    Queue(ComPortCommand(SetControl, ByteValue(on ? ControlDtrOn : ControlDtrOff)));
    Send();
  }
  bool Carrier() override { return Line(ModemDcd); }
  bool ClearToSend() override { return Line(ModemCts); }
  bool Ring() override { return Line(ModemRi); }

  // Gives -1 once the connection has failed, so nothing keeps waiting on a dead socket.
  int WakeFd() const override { return dead_ ? -1 : fd_; }
  std::string Fault() const override { return fault_; }

 private:
  std::string HostPort() const {
    // An IPv6 literal gets brackets: host "::1", service "2217" gives "[::1]:2217".
    bool v6 = host_.find(':') != std::string::npos;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + service_;
  }

  bool Line(uint8_t bit) {
    Pump(0);
    // A dead connection reports every modem line as off.
    return !dead_ && (modemState_ & bit) != 0;
  }

  void Queue(const std::string& bytes) {
    if (!dead_) out_ += bytes;
  }

  // Sends everything queued, reading meanwhile so that a server busy
  // sending to us cannot block us both.
  void Send() {
    // Pump calls Send to push queued answers; this guard stops that recursion.
    if (sending_) return;  // reached again through Pump
    sending_ = true;
    int waited = 0;
    // While the server has suspended flow, queued bytes stay in out_ and go out on a later call
    // after the resume.
    while (!out_.empty() && !dead_ && !suspended_) {
      ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
        waited = 0;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Each poll adds 100 to waited whether or not it timed out; any progress resets it.
        if (waited >= WriteStallMs) {
          Fail("output stalled");
          break;
        }
        pollfd p{fd_, POLLOUT | POLLIN, 0};
        poll(&p, 1, 100);
        waited += 100;
        // Reading while blocked lets the server drain its side, and may deliver the resume that
        // clears suspended_.
        Pump(0);
        continue;
      }
      Fail(SystemError(errno));
    }
    // pendingData_ drops to zero only once everything queued has left.
    if (out_.empty()) pendingData_ = 0;
    sending_ = false;
  }

  // Reads and decodes what the server sent, waiting up to ms for the first
  // bytes.
  void Pump(int ms) {
    if (dead_) return;
    pollfd p{fd_, POLLIN, 0};
    // Returns at once when nothing arrives within ms. Otherwise the loop drains the socket until
    // recv would block.
    if (poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        Decode(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // A zero-length recv means the peer closed the connection.
      Fail(n == 0 ? "the server closed the connection" : SystemError(errno));
      break;
    }
    // Sends replies that Answer queued while decoding.
    if (!suspended_ && !out_.empty()) Send();
  }

  template <class Done>
  bool WaitFor(Done done, int ms) {
    auto end = Steady::now() + std::chrono::milliseconds(ms);
    while (!done() && !dead_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
      if (left <= 0) break;
      // Blocks in poll for at most the time left before the deadline, then rechecks the condition.
      Pump(static_cast<int>(left));
    }
    return done();
  }

  void Decode(std::string_view bytes) {
    std::vector<TelnetCommand> commands;
    decoder_.Feed(bytes, data_, commands);
    for (const TelnetCommand& c : commands) {
      if (c.verb == Sb)
        ComPortReply(c);
      else
        Answer(c.verb, c.option);
    }
  }

  static bool Known(uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
  }

  // Each request is answered once, so two agreeing sides cannot loop.
  void Answer(uint8_t verb, uint8_t option) {
    switch (verb) {
      case Do:
        if (option == OptComPort) comPortAgreed_ = true;
        if (!willSent_[option]) {
          willSent_[option] = true;
          Queue(Negotiation(Known(option) ? Will : Wont, option));
        }
        break;
      case Dont:
        // WONT needs no handling: nothing here depends on the server's side of an option.
        if (option == OptComPort) comPortRefused_ = true;
        break;
      case Will:
        if (!doSent_[option]) {
          doSent_[option] = true;
          Queue(Negotiation(Known(option) ? Do : Dont, option));
        }
        break;
      default:
        break;
    }
  }

  void ComPortReply(const TelnetCommand& c) {
    if (c.option != OptComPort || c.data.empty()) return;
    auto command = static_cast<uint8_t>(c.data[0]);
    std::string_view value = std::string_view(c.data).substr(1);
    // The server replies with the client's command plus ServerOffset: 101 answers SET-BAUDRATE. A
    // zero rate in the reply does not overwrite rate_, but it still counts as a reply.
    if (command == SetBaudRate + ServerOffset) {
      uint32_t rate = ReadRate(value);
      if (rate != 0) rate_ = rate;
      rateReplied_ = true;
    } else if (command == NotifyModemState + ServerOffset && !value.empty()) {
      modemState_ = static_cast<uint8_t>(value[0]);
    } else if (command == FlowControlSuspend + ServerOffset) {
      suspended_ = true;
    } else if (command == FlowControlResume + ServerOffset) {
      suspended_ = false;
    }
  }

  void Fail(const std::string& why) {
    // The first cause is kept; later failures, usually its consequences, do not replace it.
    if (fault_.empty()) fault_ = why;
    dead_ = true;
    out_.clear();
    pendingData_ = 0;
  }

  int fd_;
  std::string host_, service_;
  TelnetDecoder decoder_;
  std::string data_;  // received data bytes not yet read
  std::string out_;   // telnet bytes waiting to go out
  std::size_t pendingData_ = 0;
  // Indexed by the option byte, so any of the 256 options has a slot.
  bool willSent_[256] = {};
  bool doSent_[256] = {};
  bool comPortAgreed_ = false;
  bool comPortRefused_ = false;
  bool rateReplied_ = false;
  bool suspended_ = false;
  bool sending_ = false;
  uint32_t rate_ = 0;
  // Until the server says otherwise the modem is ready and has no carrier.
  uint8_t modemState_ = ModemCts | ModemDsr;
  bool dead_ = false;
  std::string fault_;
};

// Connects to the first address of host that answers within ConnectMs.
int Connect(const std::string& host, const std::string& service, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  // error ends up holding the failure of the last address tried.
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = SystemError(errno);
      continue;
    }
    // The socket stays non-blocking after connecting; Send and Pump depend on recv and send
    // returning EAGAIN.
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, ConnectMs) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // Once poll reports the socket writable, SO_ERROR tells whether the connection succeeded
        // or failed.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) break;
        error = SystemError(err);
      } else {
        error = "no answer from the server";
      }
    } else {
      error = SystemError(errno);
    }
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  return fd;
}

}  // namespace

OpenedLine OpenRfc2217Line(const std::string& host, const std::string& service) {
  std::string error;
  int fd = Connect(host, service, error);
  if (fd < 0) return {nullptr, error};
  auto line = std::make_unique<Rfc2217Line>(fd, host, service);
  error = line->Negotiate();
  // On failure the line goes out of scope, and its destructor closes the socket.
  if (!error.empty()) return {nullptr, error};
  return {std::move(line), {}};
}
