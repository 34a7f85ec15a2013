#include "port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* DefaultLockDir = "/var/lock";
constexpr int LinkAttempts = 5;
// A lock file another program has just created may not hold its PID yet.
constexpr int UnreadableRereads = 5;
constexpr useconds_t RereadPause = 50000;

// The lock file the signal handlers remove; written only outside them.
char heldForSignals[PATH_MAX];
bool handlersInstalled = false;
constexpr int ReleaseSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous[NSIG];

void ReleaseOnSignal(int sig) {
  if (heldForSignals[0] != '\0') unlink(heldForSignals);
  heldForSignals[0] = '\0';
  // The earlier handler (terminal restore) or the default action takes the
  // signal once this handler returns.
  sigaction(sig, &previous[sig], nullptr);
  raise(sig);
}

void InstallHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  for (int sig : ReleaseSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. started under nohup
    previous[sig] = old;
    struct sigaction sa {};
    sa.sa_handler = ReleaseOnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

std::string SystemError(int err) { return std::strerror(err); }

// The PID in a lock file, ten columns of text or (older programs) 4 binary
// bytes; 0 when it holds none.
pid_t ReadPid(const std::string& path, bool& missing) {
  missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return 0;
  }
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end != buf && pid > 0 && pid <= INT_MAX) return static_cast<pid_t>(pid);
  if (n == 4) {
    int32_t binary;
    std::memcpy(&binary, buf, 4);
    if (binary > 0) return binary;
  }
  return 0;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The parent process of pid, from /proc; 0 when unknown.
pid_t ParentOf(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "r");
  if (!file) return 0;
  char buf[512];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, file);
  std::fclose(file);
  buf[n] = '\0';
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const char* close = std::strrchr(buf, ')');
  int parent = 0;
  if (!close || std::sscanf(close + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// A mailer that answered the call holds the line while it runs TARNO (often
// through a batch file): a lock of one of TARNO's own ancestors is shared.
bool IsAncestor(pid_t pid) {
  for (pid_t p = getppid(); p > 1; p = ParentOf(p))
    if (p == pid) return true;
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string PortLockDir() {
  const char* dir = std::getenv("TARNO_LOCK_DIR");
  return dir && *dir ? dir : DefaultLockDir;
}

std::string PortLockPath(const std::string& devicePath, const std::string& lockDir) {
  char real[PATH_MAX];
  std::string name = realpath(devicePath.c_str(), real) ? real : devicePath;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return lockDir + "/LCK.." + name;
}

bool PortLock::Acquire(const std::string& devicePath) {
  Release();
  holder_ = 0;
  error_.clear();
  const std::string dir = PortLockDir();
  struct stat info {};
  // Without a lock directory there is no one to keep out this way.
  if (stat(dir.c_str(), &info) != 0 && errno == ENOENT) return true;
  const std::string path = PortLockPath(devicePath, dir);
  const pid_t self = getpid();

  // The lock appears whole or not at all: written under a name of its own,
  // then linked to the lock name, which fails while another lock is there.
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(self));
  const std::string temp = dir + "/LTMP." + std::to_string(self);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = "lock file [" + path + "]: " + SystemError(errno);
    return false;
  }
  bool written = WriteAll(fd, text);
  int writeError = errno;
  if (close(fd) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    unlink(temp.c_str());
    error_ = "lock file [" + path + "]: " + SystemError(writeError);
    return false;
  }

  bool taken = false;
  for (int attempt = 0; attempt < LinkAttempts && !taken && holder_ == 0 && error_.empty(); ++attempt) {
    if (link(temp.c_str(), path.c_str()) == 0) {
      taken = true;
      break;
    }
    if (errno != EEXIST) {
      error_ = "lock file [" + path + "]: " + SystemError(errno);
      break;
    }
    bool missing = false;
    pid_t pid = 0;
    for (int read = 0; read < UnreadableRereads; ++read) {
      pid = ReadPid(path, missing);
      if (pid != 0 || missing) break;
      usleep(RereadPause);
    }
    if (missing) continue;  // removed meanwhile: try again
    if (pid == self) {
      taken = true;  // left by this very process
    } else if (pid != 0 && IsAncestor(pid)) {
      unlink(temp.c_str());
      return true;  // the line is used on the holder's behalf; its lock stays as it is
    } else if (pid != 0 && Alive(pid)) {
      holder_ = pid;
    } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {  // stale: its process is gone
      error_ = "stale lock file [" + path + "]: " + SystemError(errno);
    }
  }
  unlink(temp.c_str());
  if (!taken) {
    if (holder_ == 0 && error_.empty()) error_ = "lock file [" + path + "] cannot be taken";
    return false;
  }
  path_ = path;
  InstallHandlers();
  if (path.size() < sizeof heldForSignals) std::memcpy(heldForSignals, path.c_str(), path.size() + 1);
  return true;
}

void PortLock::Release() {
  if (path_.empty()) return;
  heldForSignals[0] = '\0';
  bool missing = false;
  if (ReadPid(path_, missing) == getpid()) unlink(path_.c_str());
  path_.clear();
}
