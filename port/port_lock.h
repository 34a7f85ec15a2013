// One program on a serial device at a time, held the way Linux fax and getty
// programs hold it: a UUCP lock file "LCK..<device>" in the lock directory
// holding the holder's PID as ten columns of text and a line end. A lock
// whose process is gone is stale and is taken over. A lock held by one of the
// program's own ancestors (the mailer that started it) is shared, not taken.
#pragma once
#include <sys/types.h>

#include <string>

// The lock directory: $TARNO_LOCK_DIR when set, else /var/lock.
std::string PortLockDir();

// The lock file of a device: its real path (symbolic links followed) without
// "/dev/", further "/" as "_": /dev/ttyS1 gives LCK..ttyS1.
std::string PortLockPath(const std::string& devicePath, const std::string& lockDir);

class PortLock {
 public:
  PortLock() = default;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() { Release(); }

  // Takes the lock of devicePath. False when another live process holds it
  // (holder() names it) or the lock file cannot be written (error()).
  bool Acquire(const std::string& devicePath);
  // Removes the lock file when it is still ours.
  void Release();

  pid_t holder() const { return holder_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;  // empty while nothing is held
  pid_t holder_ = 0;
  std::string error_;
};
