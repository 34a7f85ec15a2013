#include "host_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "harness.h"

namespace {

constexpr int TimeoutSeconds = 30;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Like RunProgram, but standard input stays open and the keys go in only
// when the marker shows in the output.
ProgramResult RunTyping(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, const std::string& keys,
                        const std::string& marker) {
  int in[2], out[2];
  ProgramResult result;
  if (pipe(in) != 0 || pipe(out) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    unsetenv("FAX");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  bool typed = keys.empty();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(got));
    if (!typed && result.output.find(marker) != std::string::npos) {
      typed = write(in[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
  }
  close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

HostRunResult RunHost(const HostRunSetup& setup) {
  HostRunResult run;
  SimModem modem;
  SimModemSetup modemSetup;
  modemSetup.script = setup.script;
  modemSetup.pty = !setup.rfc2217;
  modemSetup.rfc2217 = setup.rfc2217;
  if (!modem.Start(modemSetup)) {
    run.modemErrors = modem.error();
    return run;
  }
  run.home = MakeTempDir("host");
  WriteFile(run.home + "/TARNO.CNF", ReplaceAll(setup.config, "HOME", run.home));
  if (!setup.dataFile.empty()) WriteFile(run.home + "/TARNO.DAT", setup.dataFile);
  std::vector<std::string> args = setup.args;
  for (std::string& a : args)
    if (a == "HOME") a = run.home;
  run.result = RunTyping(TARNO_PROGRAM, args,
                         {{"TARNO", run.home}, {"TARNO_PORT_2", setup.rfc2217 ? modem.rfc2217Url() : modem.ptyPath()}},
                         setup.keys, setup.keysAfter);
  run.modemVerdict = modem.Wait();
  run.modemErrors = modem.errors() + modem.transcript();
  run.log = ReadFile(run.home + "/TARNO.LOG");
  return run;
}
