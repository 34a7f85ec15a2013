// A program of the test's own on tarno's port: the mailer that answers a
// call before tarno takes the line, or the board that takes the port after
// tarno has left it. It reads a byte at a time and stops right after the
// text it waits for: what follows is for whoever has the port next.
#pragma once
#include <termios.h>

#include <optional>
#include <string>

class PortUser {
 public:
  // The port raw, at the given speed or at the one it has.
  explicit PortUser(const std::string& tty, std::optional<speed_t> speed = std::nullopt);
  PortUser(const PortUser&) = delete;
  PortUser& operator=(const PortUser&) = delete;
  ~PortUser();

  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& text);
  // A command line, then the modem's answer to it (a result line).
  bool Command(const std::string& command, const std::string& answer, double seconds);
  // Reads until the modem's result line `answer` has come.
  bool WaitForAnswer(const std::string& answer, double seconds) { return WaitFor(answer + "\r", seconds); }
  // Reads until the text has come.
  bool WaitFor(const std::string& text, double seconds);
  // Everything read so far.
  const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  std::string seen_;
};
