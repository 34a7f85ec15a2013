// A pseudo-terminal whose slave is reached through a fixed symlink, so that a
// fax program can open it like a serial device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vline {

class PtyLink {
 public:
  PtyLink() = default;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;
  ~PtyLink();

  // Creates the pseudo-terminal and points `link` at its slave. A stale
  // symlink is replaced; any other existing file is an error.
  bool Open(const std::string& link, std::string* error);
  void Close();

  int fd() const { return master_; }
  const std::string& link() const { return link_; }

  // Bytes read from the DTE; 0 when nothing is waiting, kDteLeft when the
  // last DTE has closed the device, -1 on a hard error.
  static constexpr long kDteLeft = -2;
  long Read(uint8_t* buf, size_t len);
  // Once a DTE has the device open, our own hold on it is let go, so that
  // its closing shows; when it has gone, Hold takes the device again.
  void Release();
  bool Hold();
  // Queues bytes for the DTE and writes what the terminal takes now.
  void Write(const uint8_t* buf, size_t len);
  void Flush();
  bool HasOutput() const { return !out_.empty(); }

 private:
  int master_ = -1;
  // Held open so the master never sees EIO while no DTE has the device open.
  int slave_ = -1;
  std::string link_;
  std::string slave_name_;
  std::string out_;
};

}  // namespace vline
