/*
 * Creates a pseudo-terminal, keeps its slave side open itself, and exposes the slave under a
 * caller-chosen symlink so a DTE can open it by path. Open makes the master, then Hold opens the
 * slave in raw mode, then the symlink is created. Close undoes all three steps. Read reports
 * kDteLeft on EOF or EIO only after Release has dropped our own slave hold. Write queues bytes in
 * out_, capped at kMaxQueued by dropping the oldest, and Flush drains what the non-blocking master
 * accepts.
 */
#include "pty_link.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vline {

namespace {
// A DTE that never reads must not make us hold the whole call in memory.
constexpr size_t kMaxQueued = 64 * 1024;
}  // namespace

PtyLink::~PtyLink() { Close(); }

bool PtyLink::Open(const std::string& link, std::string* error) {
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = "[" + link + "] exists and is not a symlink";
      return false;
    }
    // A stale symlink is removed so that symlink() below can create the name afresh; the result of
    // unlink is not checked.
    unlink(link.c_str());
  }
  // O_NONBLOCK keeps Read and Flush from stalling the caller when the terminal has nothing to give
  // or no room.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    *error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
    return false;
  }
  slave_name_ = name;
  if (!Hold()) {
    *error = "cannot open [" + slave_name_ + "]: " + strerror(errno);
    return false;
  }
  if (symlink(slave_name_.c_str(), link.c_str()) != 0) {
    *error = "cannot create [" + link + "]: " + strerror(errno);
    return false;
  }
  link_ = link;
  return true;
}

void PtyLink::Close() {
  if (!link_.empty()) {
    unlink(link_.c_str());
    link_.clear();
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  slave_ = master_ = -1;
}

bool PtyLink::Hold() {
  if (slave_ >= 0) return true;
  slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) return false;
  // Raw, so the line discipline neither echoes the modem's output back into
  // it nor rewrites bytes before a DTE has set its own modes.
  termios tio;
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
  return true;
}

void PtyLink::Release() {
  if (slave_ < 0) return;
  close(slave_);
  slave_ = -1;
}

long PtyLink::Read(uint8_t* buf, size_t len) {
  ssize_t n = read(master_, buf, len);
  if (n > 0) return n;
  // Once our slave hold has been released, EOF or EIO means the last DTE has closed the slave;
  // while we still hold it, the same result counts as nothing waiting.
  if (n == 0 || errno == EIO) return slave_ < 0 ? kDteLeft : 0;
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -1;
}

void PtyLink::Write(const uint8_t* buf, size_t len) {
  out_.append(reinterpret_cast<const char*>(buf), len);
  // Example: 60 KiB already queued plus 8 KiB new makes 68 KiB, so the oldest 4 KiB are dropped
  // and 64 KiB remain.
  if (out_.size() > kMaxQueued) out_.erase(0, out_.size() - kMaxQueued);
  Flush();
}

void PtyLink::Flush() {
  while (!out_.empty()) {
    ssize_t n = write(master_, out_.data(), out_.size());
    // A refused write, such as EAGAIN on the full non-blocking master, leaves the remainder queued
    // for a later Flush.
    if (n <= 0) return;
    out_.erase(0, static_cast<size_t>(n));
  }
}

}  // namespace vline
