// simmodem: a scripted modem for tests. It serves a pseudo-terminal and/or an
// RFC 2217 port on loopback, follows a script of expected commands and
// responses, and exits non-zero at the first deviation from the script.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "rfc2217.h"
#include "script.h"

namespace simmodem {
namespace {

using Steady = std::chrono::steady_clock;
using namespace rfc2217;

// DLE doubles itself in outgoing data and introduces the escape pairs decoded by ExpectData; SUB
// after a DLE stands for two DLEs there.
constexpr char Dle = 0x10;
constexpr char Sub = 0x1A;

// tcpPort -1 means no RFC 2217 port and 0 asks for any free port. timeout is the default limit of
// each expectation in seconds, and rate is the starting line rate of both endpoints.
struct Options {
  std::string pty;
  int tcpPort = -1;
  std::string script;
  std::string log;
  double timeout = 10;
  uint32_t rate = 19200;
};

struct RateCode {
  uint32_t rate;
  speed_t code;
};
// Rates the pseudo-terminal can be set to or can report, searched in both directions. A rate
// missing from the table opens the line at 19200 and reads back as 0.
constexpr RateCode Rates[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},
                              {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                              {57600, B57600}, {115200, B115200}};

std::string Quote(const std::string& bytes) { return "\"" + Show(bytes) + "\""; }

std::string SecondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", s);
  return buf;
}

// Plays the modem side of a script over a pseudo-terminal, an RFC 2217 TCP client, or both. Input
// from either side is appended to in_ and consumed from inPos_ by the expectation steps, so bytes
// that arrive early wait for the step that reads them. All waiting happens through Pump, which
// polls the open descriptors and handles whatever is ready, so telnet answers and client connects
// are served while any step waits. Deviations go through Deviate, which reports to stderr and the
// log and sets deviated_.
class Modem {
 public:
  explicit Modem(Options options) : opt_(std::move(options)), timeout_(opt_.timeout) {}

  // The symbolic link is removed only while it still points at this process's pseudo-terminal; a
  // link pointing anywhere else is left alone.
  ~Modem() {
    if (log_) std::fclose(log_);
    if (!link_.empty()) {
      char target[512];
      ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
      if (n > 0) {
        target[n] = '\0';
        if (slaveName_ == target) unlink(link_.c_str());
      }
    }
    for (int fd : {client_, listen_, slave_, master_})
      if (fd >= 0) close(fd);
  }

  // Opens the transcript first so later notes have somewhere to go, then the endpoints. The ready
  // lines are flushed at once, so a reader of stdout has them before any step runs. With port 0,
  // the printed port is the one the system picked.
  bool SetUp(std::string& error) {
    if (!opt_.log.empty()) {
      log_ = std::fopen(opt_.log.c_str(), "w");
      if (!log_) return error = "cannot write " + opt_.log + ": " + std::strerror(errno), false;
      // With line buffering each note reaches the file as soon as its line ends.
      std::setvbuf(log_, nullptr, _IOLBF, 0);
    }
    if (!opt_.pty.empty() && !OpenPty(error)) return false;
    if (opt_.tcpPort >= 0 && !Listen(error)) return false;
    if (!link_.empty()) std::printf("pty %s\n", link_.c_str());
    if (listen_ >= 0) std::printf("rfc2217 127.0.0.1:%d\n", tcpPort_);
    std::fflush(stdout);
    return true;
  }

  // Runs the script; the exit code of the program.
  int Run(const Script& script) {
    // Transcript times count from here.
    script_ = &script;
    start_ = Steady::now();
    Note("script " + script.name);
    // With only a TCP endpoint nothing can happen before a client connects, so the run first waits
    // for one within the timeout.
    if (master_ < 0 && !WaitForClient(nullptr)) return 1;
    for (const Step& step : script.steps) {
      step_ = &step;
      Note("step " + std::to_string(step.line) + ": " + step.source);
      // A deviation found on the way (a failed write while waiting, say)
      // fails the run as surely as the step's own.
      if (!Perform(step) || deviated_) return 1;
      // An end step stops the script even if more steps follow it.
      if (step.op == Op::End) break;
    }
    step_ = nullptr;
    // Whether leftover input is allowed is decided by the script's last step; only a final "end
    // loose" skips the check.
    bool loose = !script.steps.empty() && script.steps.back().op == Op::End && script.steps.back().loose;
    if (!loose && !CheckNothingLeft()) return 1;
    // Before the pseudo-terminal is closed, waits for its reader to take the last output.
    DrainPty();
    if (deviated_) return 1;
    Note("script done");
    return 0;
  }

 private:
  // --- steps -------------------------------------------------------------

  bool Perform(const Step& s) {
    // Runs one step and returns false on a deviation. Steps that only change state (timeout, echo,
    // modem lines, log) return true.
    switch (s.op) {
      case Op::ExpectLine: return ExpectLine(s);
      case Op::ExpectBytes: return ExpectBytes(s);
      case Op::ExpectUntil: return ExpectUntil(s);
      case Op::ExpectCount: return ExpectCount(s);
      case Op::ExpectData: return ExpectData(s);
      case Op::ExpectSilence: return ExpectSilence(s);
      case Op::ExpectDtr: return ExpectDtr(s);
      case Op::ExpectRate: return ExpectRate(s);
      case Op::ExpectClose: return ExpectClose();
      case Op::Send: {
        std::string out;
        // Each result line gets CR LF on both sides, so the lines OK and CONNECT become
        // "\r\nOK\r\n\r\nCONNECT\r\n".
        for (const std::string& line : s.lines) out += "\r\n" + line + "\r\n";
        return Out(out);
      }
      case Op::Raw: return Out(s.bytes);
      case Op::Data: {
        std::string out;
        // Every DLE in the payload is doubled, then DLE and the end bytes close the data. With the
        // default end byte, "a" DLE becomes "a" DLE DLE DLE ETX.
        for (char c : s.bytes) {
          out.push_back(c);
          if (c == Dle) out.push_back(Dle);
        }
        out.push_back(Dle);
        out += s.endBytes;
        return Out(out);
      }
      case Op::SetLine: SetModemLine(s.modemLine, s.on); return true;
      case Op::RiPulse:
        SetModemLine(ModemLine::Ri, true);
        Pause(s.seconds);
        SetModemLine(ModemLine::Ri, false);
        return true;
      case Op::Pause: Pause(s.seconds); return true;
      // Deadlines are computed when a step starts waiting, so the new limit applies to the steps
      // that follow.
      case Op::Timeout: timeout_ = s.seconds; return true;
      case Op::Echo: echo_ = s.on; return true;
      case Op::Log: Note("note: " + s.text); return true;
      // A plain end fails if unread input is already waiting; end loose accepts it.
      case Op::End: return s.loose || CheckNothingLeft();
    }
    return true;
  }

  // Reads one command line ending in CR; the CR is consumed but not kept, and one deadline covers
  // the whole line. With echo on, the line and a CR go back to the DTE before the line is judged,
  // so the echo is sent even when the step deviates. A pattern must match the whole line, since
  // regex_match is used.
  bool ExpectLine(const Step& s) {
    auto deadline = Deadline();
    // Line ends left over from an earlier line are not part of this one.
    for (;;) {
      if (!HaveInput(deadline)) return TimedOut(s, "");
      char c = in_[inPos_];
      // Skipping leading CR and LF bytes lets "AT\r\n" and "AT\r" read as the same command; the
      // next line step drops the LF left after a CR.
      if (c != '\r' && c != '\n') break;
      ++inPos_;
    }
    std::string line;
    for (;;) {
      if (!HaveInput(deadline)) return TimedOut(s, line);
      char c = in_[inPos_++];
      if (c == '\r') break;
      line.push_back(c);
    }
    if (echo_ && !Out(line + "\r")) return false;
    // anyLine takes precedence over both pattern and text.
    bool ok = s.anyLine || (s.hasPattern ? std::regex_match(line, *s.pattern) : line == s.text);
    if (ok) return true;
    return Deviate("expected command " + Expected(s) + ", received " + Quote(line));
  }

  // One deadline covers all the bytes. The first mismatched byte fails at once, and the message
  // shows what has arrived so far plus up to 16 unread bytes after it.
  bool ExpectBytes(const Step& s) {
    auto deadline = Deadline();
    std::string got;
    for (char want : s.bytes) {
      if (!HaveInput(deadline))
        return Deviate("expected bytes " + Quote(s.bytes) + " but only " + Quote(got) + " arrived within " +
                       SecondsText(timeout_));
      got.push_back(in_[inPos_++]);
      if (got.back() != want)
        return Deviate("expected bytes " + Quote(s.bytes) + ", received " + Quote(got + Peek(16)));
    }
    return true;
  }

  // The deadline is renewed before every byte, so the timeout limits silence between bytes, not
  // the whole transfer. The terminator is found as a suffix of what has arrived and is removed
  // before the checks and files, so CR LF over "abc\r\n" yields "abc".
  bool ExpectUntil(const Step& s) {
    std::string got;
    for (;;) {
      if (!HaveInput(Deadline()))
        return Deviate("expected bytes ending " + Quote(s.bytes) + "; nothing arrived for " + SecondsText(timeout_) +
                       " after " + std::to_string(got.size()) + " bytes ending " + Quote(Tail(got)));
      got.push_back(in_[inPos_++]);
      if (got.size() >= s.bytes.size() && got.compare(got.size() - s.bytes.size(), s.bytes.size(), s.bytes) == 0)
        break;
    }
    got.resize(got.size() - s.bytes.size());
    return CheckStream(s, got);
  }

  // Reads exactly count bytes with the same per-byte timeout as ExpectUntil. The parser allows
  // only save and append for this step, so size, min and max stay unset in CheckStream.
  bool ExpectCount(const Step& s) {
    std::string got;
    while (static_cast<long>(got.size()) < s.count) {
      if (!HaveInput(Deadline()))
        return Deviate("expected " + std::to_string(s.count) + " bytes; nothing arrived for " +
                       SecondsText(timeout_) + " after " + std::to_string(got.size()));
      got.push_back(in_[inPos_++]);
    }
    return CheckStream(s, got);
  }

  // DLE-escaped data: DLE DLE is one DLE, DLE SUB two; DLE and an end byte
  // closes; any other DLE pair is kept as it came.
  bool ExpectData(const Step& s) {
    // got holds the decoded content that is checked and saved. raw keeps every byte as received,
    // for the tail shown on a timeout.
    std::string got;
    std::string raw;  // for messages
    for (;;) {
      if (!HaveInput(Deadline()))
        return Deviate("expected data ending DLE " + Quote(s.endBytes) + "; nothing arrived for " +
                       SecondsText(timeout_) + " after " + std::to_string(got.size()) + " data bytes ending " +
                       Quote(Tail(raw)));
      char c = in_[inPos_++];
      raw.push_back(c);
      if (c != Dle) {
        got.push_back(c);
        continue;
      }
      // The byte after a DLE is awaited under a fresh timeout.
      if (!HaveInput(Deadline()))
        return Deviate("data stopped after a DLE; nothing arrived for " + SecondsText(timeout_));
      char e = in_[inPos_++];
      raw.push_back(e);
      if (e == Dle) {
        got.push_back(Dle);
      } else if (e == Sub) {
        got += std::string(2, Dle);
      } else if (s.endBytes.find(e) != std::string::npos) {
        Note("data end DLE " + Show(std::string(1, e)) + " after " + std::to_string(got.size()) + " bytes");
        break;
      } else {
        got.push_back(Dle);
        got.push_back(e);
      }
    }
    // The report gives the index of the first differing byte, or the shorter length when one side
    // is a prefix of the other.
    if (s.hasContent && got != s.bytes) {
      std::size_t at = 0;
      while (at < got.size() && at < s.bytes.size() && got[at] == s.bytes[at]) ++at;
      return Deviate("expected data " + Quote(s.bytes) + ", received " + Quote(got) + " (first difference at byte " +
                     std::to_string(at) + ")");
    }
    // same= compares the decoded content with the whole file, read at this step.
    if (!s.same.empty()) {
      std::ifstream in(s.same, std::ios::binary);
      if (!in) return Deviate("cannot read " + s.same);
      std::ostringstream want;
      want << in.rdbuf();
      if (want.str() != got)
        return Deviate("data of " + std::to_string(got.size()) + " bytes differs from " + s.same + " (" +
                       std::to_string(want.str().size()) + " bytes)");
    }
    return CheckStream(s, got);
  }

  // Length limits and files common to the stream expectations.
  bool CheckStream(const Step& s, const std::string& got) {
    // A limit of -1 is unset. A failed length check returns before any file is written. save
    // truncates its file and append extends its file; both may be given, and both get the same
    // bytes.
    long n = static_cast<long>(got.size());
    Note("received " + std::to_string(n) + " bytes");
    if (s.size >= 0 && n != s.size)
      return Deviate("expected " + std::to_string(s.size) + " bytes, received " + std::to_string(n));
    if (s.min >= 0 && n < s.min)
      return Deviate("expected at least " + std::to_string(s.min) + " bytes, received " + std::to_string(n));
    if (s.max >= 0 && n > s.max)
      return Deviate("expected at most " + std::to_string(s.max) + " bytes, received " + std::to_string(n));
    for (const std::string* file : {&s.save, &s.append}) {
      if (file->empty()) continue;
      std::ofstream out(*file, std::ios::binary | (file == &s.save ? std::ios::trunc : std::ios::app));
      out.write(got.data(), static_cast<std::streamsize>(got.size()));
      if (!out) return Deviate("cannot write " + *file);
    }
    return true;
  }

  // Bytes already waiting, or arriving within the grace period, were in
  // flight; they stay for the next step. After that nothing may come.
  bool ExpectSilence(const Step& s) {
    // Pause keeps Pump running, so bytes in flight during the grace period join in_ before the
    // mark is taken. Only bytes after the mark break the silence, and the loop stops as soon as
    // one arrives.
    Pause(s.grace);
    std::size_t mark = in_.size();
    auto end = Steady::now() + Ms(s.seconds);
    while (in_.size() == mark && Steady::now() < end) Pump(MsLeft(end));
    if (in_.size() > mark) return Deviate("expected silence, received " + Quote(in_.substr(mark, 64)));
    return true;
  }

  // A pseudo-terminal shows no DTR, so once any client has connected DTR is judged from the
  // client's control messages. Events are consumed in order, and those with the other value are
  // dropped on the way. A DTR that already has the wanted value, with no change since, does not
  // count.
  bool ExpectDtr(const Step& s) {
    if (!everClient_) {
      Note("DTR is not visible on a pseudo-terminal; taken as seen");
      return true;
    }
    auto deadline = Deadline();
    for (;;) {
      while (!dtrEvents_.empty()) {
        bool v = dtrEvents_.front();
        dtrEvents_.pop_front();
        if (v == s.on) return true;
      }
      if (Steady::now() >= deadline)
        return Deviate(std::string("expected DTR ") + (s.on ? "on" : "off") + "; it stayed " + (dtr_ ? "on" : "off") +
                       " for " + SecondsText(timeout_));
      Pump(MsLeft(deadline));
    }
  }

  // The rate is polled. A rate change on the pseudo-terminal is noticed only by rereading it, so
  // the wait is cut into slices of at most 20 ms and Pump rereads the rate on each pass. For TCP
  // the rate comes from the client's set-baud-rate command.
  bool ExpectRate(const Step& s) {
    auto deadline = Deadline();
    while (Rate() != s.rate) {
      if (Steady::now() >= deadline)
        return Deviate("expected rate " + std::to_string(s.rate) + ", the port runs at " + std::to_string(Rate()));
      Pump(std::min(MsLeft(deadline), 20));
    }
    return true;
  }

  // closes_ counts disconnections that no step has claimed yet, so a close that happened before
  // this step satisfies it. Clearing connectionLost_ lets later steps wait for a new client
  // instead of failing at once.
  bool ExpectClose() {
    if (!everClient_) {
      Note("a close is not visible on a pseudo-terminal; taken as seen");
      return true;
    }
    auto deadline = Deadline();
    while (closes_ == 0) {
      if (Steady::now() >= deadline) return Deviate("expected the client to close; it stayed connected");
      Pump(MsLeft(deadline));
    }
    --closes_;
    connectionLost_.clear();
    return true;
  }

  bool CheckNothingLeft() {
    // Pump(0) takes in what has already arrived without waiting. step_ is cleared so the report is
    // not blamed on the last step.
    Pump(0);
    if (inPos_ < in_.size()) {
      step_ = nullptr;
      return Deviate("unexpected input after the last step: " + Quote(Peek(120)));
    }
    return true;
  }

  std::string Expected(const Step& s) const {
    if (s.anyLine) return "(any)";
    if (s.hasPattern) return "/" + s.patternText + "/";
    return Quote(s.text);
  }

  bool TimedOut(const Step& s, const std::string& partial) {
    // A lost connection explains a timeout better than silence does, so it is reported first.
    if (!connectionLost_.empty()) return Deviate("expected command " + Expected(s) + "; " + connectionLost_);
    if (partial.empty())
      return Deviate("expected command " + Expected(s) + "; nothing arrived within " + SecondsText(timeout_));
    return Deviate("expected command " + Expected(s) + "; only " + Quote(partial) + " arrived within " +
                   SecondsText(timeout_) + " (no CR)");
  }

  // Prefixes the script name and, while a step runs, its line and source. It always returns false,
  // so callers can return its result directly.
  bool Deviate(const std::string& what) {
    std::string where = script_->name;
    if (step_) where += ":" + std::to_string(step_->line);
    std::string message = where + ": " + what;
    if (step_) message += "\n  step: " + step_->source;
    std::fprintf(stderr, "simmodem: %s\n", message.c_str());
    Note("DEVIATION " + message);
    deviated_ = true;
    return false;
  }

  // --- time and input ----------------------------------------------------

  static std::chrono::milliseconds Ms(double seconds) {
    // Rounds to the nearest millisecond, so 0.0004 s becomes 0 ms.
    return std::chrono::milliseconds(static_cast<long>(std::llround(seconds * 1000)));
  }
  Steady::time_point Deadline() const { return Steady::now() + Ms(timeout_); }
  // Clamped at zero, so a deadline that has passed gives a poll that does not block.
  static int MsLeft(Steady::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  // True when an unread byte waits, waiting for one until deadline.
  bool HaveInput(Steady::time_point deadline) {
    while (inPos_ == in_.size()) {
      // Without a pseudo-terminal, and with the client gone, no byte can arrive, so it gives up
      // before the deadline. With a pseudo-terminal, input may still come from it.
      if (!connectionLost_.empty() && master_ < 0) return false;
      int left = MsLeft(deadline);
      if (left == 0) return false;
      // Pump returns after any event, including one that brings no data, so the loop checks again.
      Pump(left);
    }
    return true;
  }

  std::string Peek(std::size_t n) const { return in_.substr(inPos_, n); }
  // The last 24 bytes, for messages.
  static std::string Tail(const std::string& s) { return s.size() > 24 ? s.substr(s.size() - 24) : s; }

  // Keeps serving both sides while waiting; a zero duration returns at once.
  void Pause(double seconds) {
    auto end = Steady::now() + Ms(seconds);
    while (Steady::now() < end) Pump(MsLeft(end));
  }

  // Waits up to ms for something from either side and takes it in.
  void Pump(int ms) {
    // Only open descriptors are polled, and each ready one is drained by its handler. When none
    // are open, poll only sleeps for ms.
    pollfd fds[3];
    int n = 0;
    if (master_ >= 0) fds[n++] = {master_, POLLIN, 0};
    if (listen_ >= 0) fds[n++] = {listen_, POLLIN, 0};
    if (client_ >= 0) fds[n++] = {client_, POLLIN, 0};
    if (poll(fds, n, ms) > 0) {
      for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == master_) ReadPty();
        else if (fds[i].fd == listen_) Accept();
        else if (fds[i].fd == client_) ReadClient();
      }
    }
    // The slave's rate is reread on every call, since a change to it arrives through none of the
    // polled descriptors.
    if (slave_ >= 0) {
      uint32_t r = PtyRate();
      if (r != ptyRate_) {
        ptyRate_ = r;
        Note("pty rate " + std::to_string(r));
      }
    }
    // Keep the buffer from growing without end on long page streams.
    if (inPos_ > 65536 && inPos_ * 2 > in_.size()) {
      in_.erase(0, inPos_);
      inPos_ = 0;
    }
  }

  // Every byte from either side lands here; the transcript shows up to 4000 characters of it.
  void Received(const std::string& bytes) {
    in_ += bytes;
    Note("< " + Show(bytes, 4000));
  }

  // --- output ------------------------------------------------------------

  bool Out(const std::string& bytes) {
    // Sends to every open endpoint: unchanged to the pseudo-terminal and through EscapeData to the
    // client. With neither open, it first waits for a client and fails, naming the bytes, if none
    // comes.
    if (master_ < 0 && client_ < 0 && !WaitForClient(&bytes)) return false;
    Note("> " + Show(bytes, 4000));
    if (master_ >= 0 && !WriteAll(master_, bytes, false)) return false;
    if (client_ >= 0 && !WriteAll(client_, EscapeData(bytes), true)) return false;
    return true;
  }

  // bytes is a copy, shortened as parts go out. A full buffer is waited out for up to the timeout
  // in 20 ms polls. Meanwhile Pump keeps reading the DTE, so a DTE blocked on its own writes can
  // still take ours. MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
  bool WriteAll(int fd, std::string bytes, bool socket) {
    auto deadline = Deadline();
    while (!bytes.empty()) {
      ssize_t n = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : write(fd, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Steady::now() >= deadline)
          return Deviate("the DTE took no data for " + SecondsText(timeout_) + " (" +
                         std::to_string(bytes.size()) + " bytes left to send)");
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 20);
        Pump(0);  // take in what the DTE sends meanwhile, so neither side blocks
        continue;
      }
      // On a socket error the client is dropped and the reason recorded, so later steps see the
      // lost connection.
      if (socket) {
        DropClient(std::string("the connection failed: ") + std::strerror(errno));
        return Deviate(connectionLost_);
      }
      return Deviate(std::string("cannot write to the pseudo-terminal: ") + std::strerror(errno));
    }
    return true;
  }

  // Waits until the pseudo-terminal's reader has taken what was sent, so
  // that closing it does not throw away the last response.
  void DrainPty() {
    if (slave_ < 0) return;
    // The kernel hands written bytes to the reader's side a moment later, so
    // the queue must stay empty for a while before it counts as read.
    auto end = Steady::now() + std::chrono::seconds(5);
    // The queue must read empty on 10 checks in a row, about 100 ms at 10 ms per check, and any
    // waiting byte restarts the count. The whole wait is capped at 5 seconds, and a failing
    // FIONREAD ends it.
    int emptyChecks = 0;
    while (emptyChecks < 10 && Steady::now() < end) {
      int waiting = 0;
      if (ioctl(slave_, FIONREAD, &waiting) != 0) break;
      emptyChecks = waiting > 0 ? 0 : emptyChecks + 1;
      Pump(10);
    }
  }

  // --- pseudo-terminal ---------------------------------------------------

  bool OpenPty(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      return error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno), false;
    // The slave path is kept for the symbolic link and for the destructor's check.
    slaveName_ = ptsname(master_);
    // Held open so the master never reads EIO while the DTE has it closed.
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return error = "cannot open " + slaveName_ + ": " + std::strerror(errno), false;
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);  // no echo: nothing the DTE writes comes back to it
    // A --rate missing from the table leaves the line at 19200.
    speed_t code = B19200;
    for (const RateCode& r : Rates)
      if (r.rate == opt_.rate) code = r.code;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    tcsetattr(slave_, TCSANOW, &t);
    // A non-blocking master lets ReadPty read until empty and lets WriteAll see EAGAIN instead of
    // blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    ptyRate_ = PtyRate();

    struct stat st{};
    // An existing symbolic link is replaced, but a file or directory at the path is never removed.
    if (lstat(opt_.pty.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return error = opt_.pty + " exists and is not a symbolic link", false;
      unlink(opt_.pty.c_str());
    }
    if (symlink(slaveName_.c_str(), opt_.pty.c_str()) != 0)
      return error = "cannot create " + opt_.pty + ": " + std::strerror(errno), false;
    link_ = opt_.pty;
    return true;
  }

  // Reads everything waiting and stops at EAGAIN, end of data, or any error other than EINTR.
  void ReadPty() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        Received(std::string(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  // Returns 0 when the attributes cannot be read or the speed is not in the table.
  uint32_t PtyRate() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return 0;
    speed_t code = cfgetospeed(&t);
    for (const RateCode& r : Rates)
      if (r.code == code) return r.rate;
    return 0;
  }

  // Once any client has connected, the TCP side's rate counts, even after that client leaves.
  uint32_t Rate() const { return everClient_ ? tcpRate_ : ptyRate_; }

  // --- RFC 2217 server ---------------------------------------------------

  bool Listen(std::string& error) {
    // Bound to loopback only; SO_REUSEADDR lets a fixed port be bound again at once by the next
    // run.
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(opt_.tcpPort));
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 2) != 0)
      return error = "cannot listen on 127.0.0.1:" + std::to_string(opt_.tcpPort) + ": " + std::strerror(errno),
             false;
    socklen_t len = sizeof a;
    // Reads back the bound port, which differs from the one requested only when 0 was asked for.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    tcpPort_ = ntohs(a.sin_port);
    return true;
  }

  // Waits for a connection within the timeout. It fails at once when there is no listening socket,
  // or when a connection was lost and expect close has not claimed it. When pendingOutput is
  // given, the message names the bytes that could not be sent.
  bool WaitForClient(const std::string* pendingOutput) {
    auto deadline = Deadline();
    while (client_ < 0) {
      if (listen_ < 0 || Steady::now() >= deadline || !connectionLost_.empty()) {
        std::string why = !connectionLost_.empty() ? connectionLost_ : "no client is connected";
        std::string what = pendingOutput ? "cannot send " + Quote(*pendingOutput) + ": " + why
                                         : "no client connected within " + SecondsText(timeout_);
        return Deviate(what);
      }
      Pump(MsLeft(deadline));
    }
    return true;
  }

  // One client at a time: extra ones are closed at once. A new client starts with fresh telnet
  // state, DTR on and the configured rate; the modem-line flags and the notify mask carry over
  // from before.
  void Accept() {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {
      close(fd);  // one DTE at a time
      return;
    }
    client_ = fd;
    everClient_ = true;
    connectionLost_.clear();
    decoder_ = TelnetDecoder{};
    std::fill(std::begin(willSent_), std::end(willSent_), false);
    std::fill(std::begin(doSent_), std::end(doSent_), false);
    dtr_ = true;
    tcpRate_ = opt_.rate;
    Note("client connected");
  }

  // The close is counted so a later expect close can claim it, and connectionLost_ makes waiting
  // steps fail at once with the reason.
  void DropClient(const std::string& why) {
    if (client_ < 0) return;
    close(client_);
    client_ = -1;
    connectionLost_ = why;
    ++closes_;
    Note(why);
  }

  // Drains the socket. A zero-length read means the client closed, and an error other than EINTR
  // or EAGAIN means the connection failed; both drop the client.
  void ReadClient() {
    char buf[4096];
    for (;;) {
      ssize_t n = recv(client_, buf, sizeof buf, 0);
      if (n > 0) {
        std::string data;
        std::vector<TelnetCommand> commands;
        // decoder_ keeps its state between calls, so a telnet sequence split across reads is still
        // decoded.
        decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), data, commands);
        // Commands and data interleave in the stream; keeping data first is
        // exact enough, since a DTR or rate change acts on the line, not on
        // the bytes already taken in.
        if (!data.empty()) Received(data);
        for (const TelnetCommand& c : commands) Command(c);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      DropClient(n == 0 ? "the client closed the connection" : std::string("the connection failed: ") +
                                                                    std::strerror(errno));
      return;
    }
  }

  // Answers to the client's telnet commands. A client that has closed the
  // connection (a DTE ending right after its last DTR change, say) is gone,
  // not deviating: the steps that still need it fail on their own. Any other
  // failure is a deviation, and fails the run although no step returns it.
  void SendTelnet(const std::string& bytes) {
    // A reset or broken pipe drops the client quietly. Other errors, a full buffer included, fall
    // back to WriteAll, which waits or reports a deviation and so sets deviated_.
    if (client_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        DropClient(std::string("the client closed the connection: ") + std::strerror(errno));
        return;
      }
      WriteAll(client_, bytes.substr(done), true);
      return;
    }
  }

  // Each option is answered at most once per connection in each direction, so a repeated WILL or
  // DO starts no negotiation loop. WILL gets DO for binary, suppress-go-ahead and com-port; DO
  // gets WILL only for binary and suppress-go-ahead.
  void Command(const TelnetCommand& c) {
    if (c.verb == Sb) {
      // The first data byte is the com-port subcommand and the rest is its value.
      if (c.option == OptComPort && !c.data.empty())
        ComPort(static_cast<uint8_t>(c.data[0]), c.data.substr(1));
      return;
    }
    bool known = c.option == OptBinary || c.option == OptSuppressGoAhead || c.option == OptComPort;
    if (c.verb == Will && !doSent_[c.option]) {
      doSent_[c.option] = true;
      SendTelnet(Negotiation(known ? Do : Dont, c.option));
    } else if (c.verb == Do && !willSent_[c.option]) {
      willSent_[c.option] = true;
      bool serve = c.option == OptBinary || c.option == OptSuppressGoAhead;
      SendTelnet(Negotiation(serve ? Will : Wont, c.option));
    }
  }

  // Answers a com-port subcommand with its code plus ServerOffset. By default the reply repeats
  // the client's value; a zero value is answered with the current or default setting, so a zero
  // data size gets 8. A rate that ReadRate gives as 0 leaves the rate unchanged, and the reply
  // reports the current one.
  void ComPort(uint8_t command, const std::string& value) {
    uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    std::string reply = value;
    switch (command) {
      case SetBaudRate: {
        uint32_t r = ReadRate(value);
        if (r != 0) {
          tcpRate_ = r;
          Note("rate " + std::to_string(r));
        }
        reply = RateValue(tcpRate_);
        break;
      }
      case SetDataSize: reply = ByteValue(v ? v : 8); break;
      case SetParity: reply = ByteValue(v ? v : ParityNone); break;
      case SetStopSize: reply = ByteValue(v ? v : StopBitsOne); break;
      case SetControl:
        // A DTR change is queued for ExpectDtr as well as stored, so an off-on pair arriving
        // between steps is not lost.
        if (v == ControlDtrOn || v == ControlDtrOff) {
          dtr_ = v == ControlDtrOn;
          dtrEvents_.push_back(dtr_);
          Note(std::string("DTR ") + (dtr_ ? "on" : "off"));
        } else if (v == ControlDtrQuery) {
          reply = ByteValue(dtr_ ? ControlDtrOn : ControlDtrOff);
        } else if (v == 0) {
          reply = ByteValue(ControlNoFlow);
        }
        break;
      // The mask is acknowledged first, then the current state is sent under the new mask.
      case SetModemStateMask:
        mask_ = v;
        SendTelnet(ComPortCommand(SetModemStateMask + ServerOffset, value));
        Notify(0);
        return;
      case FlowControlSuspend:
      case FlowControlResume:
        return;  // the client's own flow; nothing to answer
      default: break;  // line-state mask, purge: acknowledged as they are
    }
    SendTelnet(ComPortCommand(command + ServerOffset, reply));
  }

  uint8_t State() const {
    return static_cast<uint8_t>((carrier_ ? ModemDcd : 0) | (ri_ ? ModemRi : 0) | (dsr_ ? ModemDsr : 0) |
                                (cts_ ? ModemCts : 0));
  }

  // deltas mark which lines changed; the client's mask filters both the state bits and the deltas.
  void Notify(uint8_t deltas) {
    if (client_ < 0) return;
    SendTelnet(ComPortCommand(NotifyModemState + ServerOffset, ByteValue((State() | deltas) & mask_)));
  }

  // The flag is stored even without a client, so a later client gets it in the next notify. A
  // notify goes out only when the value changes. For RI only the falling edge carries a delta bit,
  // so raising RI sends the state without a delta.
  void SetModemLine(ModemLine line, bool on) {
    bool* flag = line == ModemLine::Carrier ? &carrier_ : line == ModemLine::Cts ? &cts_
                 : line == ModemLine::Dsr   ? &dsr_
                                            : &ri_;
    // Indexed in ModemLine order.
    static const char* names[] = {"carrier", "CTS", "DSR", "RI"};
    std::string name = names[static_cast<int>(line)];
    bool was = *flag;
    *flag = on;
    if (client_ < 0) {
      Note(name + (on ? " on" : " off") + " (no modem lines on a pseudo-terminal)");
      return;
    }
    Note(name + (on ? " on" : " off"));
    if (was == on) return;
    uint8_t delta = line == ModemLine::Carrier ? ModemDcdDelta
                    : line == ModemLine::Cts   ? ModemCtsDelta
                    : line == ModemLine::Dsr   ? ModemDsrDelta
                    : on                       ? 0
                                               : ModemRiTrailingEdge;
    Notify(delta);
  }

  // --- transcript --------------------------------------------------------

  void Note(const std::string& text) {
    // Each note is stamped with the seconds since the script started, to the millisecond.
    if (!log_) return;
    double t = std::chrono::duration<double>(Steady::now() - start_).count();
    std::fprintf(log_, "%9.3f  %s\n", t, text.c_str());
  }

  Options opt_;
  // The current default limit in seconds; timeout steps change it.
  double timeout_;
  bool echo_ = false;
  bool deviated_ = false;  // a deviation was reported, wherever it was found
  FILE* log_ = nullptr;
  const Script* script_ = nullptr;
  const Step* step_ = nullptr;
  Steady::time_point start_ = Steady::now();

  // Bytes received from both sides; those before inPos_ are consumed.
  std::string in_;
  std::size_t inPos_ = 0;

  int master_ = -1, slave_ = -1;
  // link_ stays empty until the symbolic link exists; the destructor removes it only then.
  std::string slaveName_, link_;
  uint32_t ptyRate_ = 0;

  int listen_ = -1, client_ = -1, tcpPort_ = 0;
  bool everClient_ = false;
  // Reason of the last disconnect that no step has claimed; while it is set, waits for input or a
  // client fail at once.
  std::string connectionLost_;
  int closes_ = 0;
  TelnetDecoder decoder_;
  // Indexed by telnet option number, reset on each new connection.
  bool willSent_[256] = {};
  bool doSent_[256] = {};
  uint32_t tcpRate_ = 0;
  bool dtr_ = true;
  std::deque<bool> dtrEvents_;
  // All bits pass until the client sets a mask.
  uint8_t mask_ = 0xFF;
  // CTS and DSR start on; carrier and RI start off.
  bool carrier_ = false, cts_ = true, dsr_ = true, ri_ = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: simmodem --script FILE [--pty PATH] [--rfc2217 PORT] [--timeout SECONDS]\n"
               "                [--rate N] [--log FILE]\n"
               "Serves a pseudo-terminal (PATH becomes a symbolic link to it) and/or an RFC 2217\n"
               "port on 127.0.0.1 (PORT 0 picks a free one), prints one line per endpoint when\n"
               "ready (\"pty PATH\", \"rfc2217 127.0.0.1:PORT\"), then follows the script.\n"
               "Exit status: 0 script followed, 1 deviation, 2 bad usage or script.\n");
}

}  // namespace
}  // namespace simmodem

// Bad usage, an unreadable or invalid script and a failed set-up exit with 2; a deviation exits
// with 1. Numbers are read with atoi and atof, so an unparsable value becomes 0: "--timeout x"
// then fails the positive-timeout check.
int main(int argc, char** argv) {
  using namespace simmodem;
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after an option, or prints usage and exits with 2 when there is none.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--pty") opt.pty = value();
    else if (a == "--rfc2217") opt.tcpPort = std::atoi(value().c_str());
    else if (a == "--script") opt.script = value();
    else if (a == "--log") opt.log = value();
    else if (a == "--timeout") opt.timeout = std::atof(value().c_str());
    else if (a == "--rate") opt.rate = static_cast<uint32_t>(std::atol(value().c_str()));
    else {
      Usage();
      return 2;
    }
  }
  // A script and at least one endpoint are required.
  if (opt.script.empty() || (opt.pty.empty() && opt.tcpPort < 0) || opt.timeout <= 0) {
    Usage();
    return 2;
  }
  std::ifstream in(opt.script, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "simmodem: cannot read %s\n", opt.script.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // File names in the script resolve against its directory, so "tests/a.script" gives "tests". A
  // bare file name gives an empty base, and its paths stay relative to the working directory.
  std::string dir = opt.script.find('/') == std::string::npos ? "" : opt.script.substr(0, opt.script.rfind('/'));
  Script script;
  std::string error;
  if (!ParseScript(text.str(), opt.script, dir, script, error)) {
    std::fprintf(stderr, "simmodem: %s\n", error.c_str());
    return 2;
  }
  Modem modem(opt);
  if (!modem.SetUp(error)) {
    std::fprintf(stderr, "simmodem: %s\n", error.c_str());
    return 2;
  }
  return modem.Run(script);
}
