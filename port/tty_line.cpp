// A tty device through termios, or a pseudo-terminal.
//
// A pseudo-terminal has no modem-control lines (the modem-line ioctls fail),
// so there:
// - DTR is only remembered; hang-up goes through the modem's own commands.
// - CTS always reads on: a virtual modem takes data whenever it is written,
//   and its flow control, if any, is in-band XON/XOFF.
// - RI always reads off: a ring arrives only as the text "RING".
// - Carrier follows the modem's result lines as the port receives them: on
//   after a line beginning "CONNECT", off after "NO CARRIER", a "+FHNG" or
//   "+FHS" report, or a DTR drop (a modem hangs up when DTR drops). So a
//   hang-up is seen as a carrier drop, and a connected data caller keeps
//   carrier until the modem reports it gone.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_line.h"
#include "port_lock.h"

namespace {

struct RateCode {
  uint32_t rate;
  speed_t code;
};
constexpr RateCode Rates[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},   {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400}, {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// A line waiting this long for room to write has stopped for good.
constexpr int WriteStallMs = 10000;

std::string SystemError(int err) { return std::strerror(err); }

// Carrier of a pseudo-terminal, read from the modem's result lines.
class TextCarrier {
 public:
  void Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\r' || c == '\n') {
        if (clean_) Judge();
        line_.clear();
        clean_ = true;
      } else if (c >= 0x20 && c < 0x7F && line_.size() < MaxLine) {
        line_.push_back(c);
      } else {
        clean_ = false;  // binary data, not a result line
      }
    }
  }
  void Drop() { on_ = false; }
  bool On() const { return on_; }

 private:
  static constexpr std::size_t MaxLine = 40;
  void Judge() {
    if (line_.rfind("CONNECT", 0) == 0)
      on_ = true;
    else if (line_ == "NO CARRIER" || line_.rfind("+FHNG", 0) == 0 || line_.rfind("+FHS", 0) == 0)
      on_ = false;
  }
  std::string line_;
  bool clean_ = true;
  bool on_ = false;
};

class TtyLine : public HostLine {
 public:
  TtyLine(int fd, std::string path, bool modemLines, std::unique_ptr<PortLock> lock)
      : fd_(fd), path_(std::move(path)), modemLines_(modemLines), lock_(std::move(lock)) {}
  ~TtyLine() override {
    if (fd_ >= 0) {
      if (modemLines_) ioctl(fd_, TIOCNXCL);  // the next program opens it freely
      close(fd_);
    }
    // lock_ goes last, once the device is closed.
  }

  std::string Location() const override { return path_; }
  std::string Description() const override {
    return (modemLines_ ? "Linux serial " : "pseudo-terminal ") + path_;
  }

  void Read(std::string& received) override {
    if (dead_) return;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
        if (!modemLines_) carrier_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of file or an error: the device is gone (a pseudo-terminal whose
      // modem closed, a serial adapter unplugged).
      Fail(n == 0 ? "the line hung up" : SystemError(errno));
      return;
    }
  }

  void Write(std::string_view bytes) override {
    int waited = 0;
    while (!bytes.empty() && !dead_) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        waited = 0;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (waited >= WriteStallMs) {
          Fail("output stalled");
          return;
        }
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
        waited += 100;
        continue;
      }
      Fail(n == 0 ? "the line hung up" : SystemError(errno));
    }
  }

  // A pseudo-terminal reports nothing here: what it holds sits on the
  // modem's side, out of sight.
  std::size_t Queued() const override {
    int queued = 0;
    if (dead_ || ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
  }

  void DiscardInput() override {
    if (!dead_) tcflush(fd_, TCIFLUSH);
  }

  bool SetRate(uint32_t rate) override {
    speed_t code = 0;
    bool known = false;
    for (const RateCode& r : Rates)
      if (r.rate == rate) {
        code = r.code;
        known = true;
      }
    termios t{};
    if (!known || dead_ || tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    return Rate() == rate;
  }

  uint32_t Rate() override {
    termios t{};
    if (dead_ || tcgetattr(fd_, &t) != 0) return 0;
    speed_t code = cfgetospeed(&t);
    for (const RateCode& r : Rates)
      if (r.code == code) return r.rate;
    return 0;
  }

  void SetDtr(bool on) override {
    if (!on) carrier_.Drop();
    if (!modemLines_ || dead_) return;
    int bits = TIOCM_DTR;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
  }

  bool Carrier() override {
    if (dead_) return false;
    if (!modemLines_) return carrier_.On();
    return (ModemBits() & TIOCM_CD) != 0;
  }
  bool ClearToSend() override {
    if (dead_) return false;
    if (!modemLines_) return true;
    return (ModemBits() & TIOCM_CTS) != 0;
  }
  bool Ring() override {
    if (dead_ || !modemLines_) return false;
    return (ModemBits() & TIOCM_RI) != 0;
  }

  int WakeFd() const override { return dead_ ? -1 : fd_; }
  std::string Fault() const override { return fault_; }

 private:
  int ModemBits() {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
    return bits;
  }
  void Fail(const std::string& why) {
    if (fault_.empty()) fault_ = why;
    dead_ = true;
  }

  int fd_;
  std::string path_;
  bool modemLines_;
  std::unique_ptr<PortLock> lock_;
  bool dead_ = false;
  std::string fault_;
  TextCarrier carrier_;
};

}  // namespace

OpenedLine OpenTtyLine(const std::string& path) {
  // Locked before it is opened: opening sets the line up, which would upset
  // the program holding it.
  auto lock = std::make_unique<PortLock>();
  if (!lock->Acquire(path)) {
    if (lock->holder() != 0) return {nullptr, "in use by process [" + std::to_string(lock->holder()) + "]"};
    return {nullptr, lock->error()};
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, SystemError(errno)};
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    close(fd);
    return {nullptr, "not a serial device"};
  }
  // Raw 8N1, the rate left as found (a mailer may have set it). CLOCAL keeps
  // reads working whatever the carrier does; no HUPCL, so a call handed on to
  // another program survives TARNO's exit; no automatic flow control, since
  // XON/XOFF in page data must reach the fax code.
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With O_NONBLOCK, VMIN 1 makes an empty read answer EAGAIN and a read of
  // 0 bytes mean the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    close(fd);
    return {nullptr, SystemError(err)};
  }
  int bits = 0;
  bool modemLines = ioctl(fd, TIOCMGET, &bits) == 0;
  // A serial device also keeps out programs that use no lock files. Not a
  // pseudo-terminal: its other side outlives TARNO, and a mark left by a run
  // that was killed would keep every later run out.
  if (modemLines) ioctl(fd, TIOCEXCL);
  if (modemLines) {
    bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &bits);
  }
  return {std::make_unique<TtyLine>(fd, path, modemLines, std::move(lock)), {}};
}
