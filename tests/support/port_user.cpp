/*
 * Uses a tty as a test's own program would: opened read-write without becoming the controlling
 * terminal, and set raw. WaitFor reads one byte at a time with 20 ms polls, so nothing after the
 * match is consumed. seen_ keeps everything read across calls.
 */
#include "port_user.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

PortUser::PortUser(const std::string& tty, std::optional<speed_t> speed) {
  fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
  // On failure fd_ stays -1 and ok() reports it; Send and WaitFor do not check fd_.
  if (fd_ < 0) return;
  termios t{};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  if (speed) cfsetspeed(&t, *speed);
  tcsetattr(fd_, TCSANOW, &t);
}

PortUser::~PortUser() {
  if (fd_ >= 0) ::close(fd_);
}

bool PortUser::Send(const std::string& text) {
  return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool PortUser::Command(const std::string& command, const std::string& answer, double seconds) {
  return Send(command + "\r") && WaitForAnswer(answer, seconds);
}

bool PortUser::WaitFor(const std::string& text, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    char ch;
    if (::poll(&p, 1, 20) > 0 && ::read(fd_, &ch, 1) == 1) {
      seen_ += ch;
      if (seen_.ends_with(text)) return true;
    }
  }
  return false;
}
