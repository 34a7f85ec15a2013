/*
 * Starts the modem simulator with a script file in its own temporary directory and learns its
 * endpoints from ready lines on stdout: a pty path, an RFC 2217 URL, or both. Its stderr is
 * gathered into errors_ by CollectErrors, which Wait calls while polling so the pipe is drained as
 * the child runs. The destructor kills and reaps a child that Wait has not collected.
 */
#include "sim_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "run_program.h"

namespace {

std::string Format(double seconds) {
  char buf[32];
  // %g gives the shortest form: 2.5 stays "2.5" and 30.0 becomes "30".
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

}  // namespace

SimModem::~SimModem() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool SimModem::Start(const SimModemSetup& setup) {
  dir_ = MakeTempDir("simmodem");
  WriteFile(dir_ + "/script.txt", setup.script);
  std::vector<std::string> args = {SIMMODEM_PROGRAM, "--script", dir_ + "/script.txt", "--log",
                                   dir_ + "/transcript.txt", "--timeout", Format(setup.timeoutSeconds)};
  if (setup.pty) args.insert(args.end(), {"--pty", dir_ + "/modem"});
  if (setup.rfc2217) args.insert(args.end(), {"--rfc2217", "0"});
  if (setup.rate) args.insert(args.end(), {"--rate", std::to_string(setup.rate)});

  int out[2], err[2];
  // O_CLOEXEC keeps the pipes out of the simulator, except for the copies dup2 makes on 1 and 2,
  // which do not inherit the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];

  // One ready line per endpoint.
  int wanted = (setup.pty ? 1 : 0) + (setup.rfc2217 ? 1 : 0);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A line with neither prefix still counts toward wanted. The 10-second limit bounds the wait for
  // a simulator that never prints.
  while (wanted > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out_, buf, sizeof buf);
    // End of file means the simulator exited before it was ready.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while (wanted > 0 && (nl = text.find('\n')) != std::string::npos) {
      std::string line = text.substr(0, nl);
      text.erase(0, nl + 1);
      if (line.rfind("pty ", 0) == 0) ptyPath_ = line.substr(4);
      if (line.rfind("rfc2217 ", 0) == 0) url_ = "rfc2217://" + line.substr(8);
      --wanted;
    }
  }
  if (wanted > 0) {
    // The 200 ms wait gives the child time to write its reason to stderr.
    CollectErrors(200);
    if (errors_.empty()) errors_ = "simmodem did not come up";
    return false;
  }
  return true;
}

void SimModem::CollectErrors(int waitMs) {
  if (err_ < 0) return;
  pollfd p{err_, POLLIN, 0};
  // Reads for as long as data keeps coming within waitMs; with 0 it takes only what is already
  // there.
  while (poll(&p, 1, waitMs) > 0) {
    char buf[4096];
    ssize_t n = read(err_, buf, sizeof buf);
    if (n <= 0) break;
    errors_.append(buf, static_cast<std::size_t>(n));
  }
}

int SimModem::Wait(int timeoutSeconds) {
  if (pid_ <= 0) return -1;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pid_t done = 0;
  // waitpid with WNOHANG is checked about every 50 ms, and stderr is drained in between.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    CollectErrors(50);
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    // On timeout the status is -1, so Wait returns -1.
    status = -1;
  }
  // Clearing pid_ stops the destructor from killing or reaping the child a second time.
  pid_ = -1;
  CollectErrors(0);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimModem::transcript() const { return ReadFile(dir_ + "/transcript.txt"); }
