// Runs the simulated modem beside a test: starts it on a script, reports
// where it serves, and collects its verdict, messages and transcript.
#pragma once
#include <string>
#include <sys/types.h>

struct SimModemSetup {
  std::string script;        // the script text
  bool pty = true;           // serve a pseudo-terminal
  bool rfc2217 = false;      // serve an RFC 2217 port (a free one)
  double timeoutSeconds = 5;
  int rate = 0;              // initial rate, 0 for the modem's default
};

class SimModem {
 public:
  SimModem() = default;
  SimModem(const SimModem&) = delete;
  SimModem& operator=(const SimModem&) = delete;
  ~SimModem();  // kills a modem still running

  // Starts the modem and waits until it serves; false with error() set
  // when it does not come up.
  bool Start(const SimModemSetup& setup);

  const std::string& ptyPath() const { return ptyPath_; }
  // "rfc2217://127.0.0.1:PORT"
  const std::string& rfc2217Url() const { return url_; }
  const std::string& dir() const { return dir_; }  // the script's folder

  // Waits for the modem to finish; its exit code (-1 when it had to be
  // killed). Messages and transcript are available afterwards.
  int Wait(int timeoutSeconds = 20);
  const std::string& errors() const { return errors_; }
  std::string transcript() const;
  const std::string& error() const { return errors_; }

 private:
  void CollectErrors(int waitMs);
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string dir_, ptyPath_, url_, errors_;
};
