/*
 * Runs a child with piped standard input and merged output, feeding input only after inputAfter
 * shows up and killing the child at the deadline. Small file, line and temporary-directory helpers
 * go with it.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

ProgramResult RunProgram(const ProgramRun& run) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (run.nullInput) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      close(null);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (!run.workDir.empty() && chdir(run.workDir.c_str()) != 0) _exit(127);
    for (const auto& name : run.unsetEnv) unsetenv(name.c_str());
    // Variables are unset and set on top of the inherited environment, with unsetting done first.
    for (const auto& [name, value] : run.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(run.program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // With SIGPIPE ignored, a write to a child that closed its input returns an error, which closes
  // in[1], instead of killing the test process; the setting stays for the whole process.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // With no input the child sees end of file at once.
  if (run.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  bool open = true;
  bool inputDue = run.inputAfter.empty();
  while (open) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // The write end is polled only while input is left and due. The 100 ms timeout lets the
    // deadline be checked even when nothing happens.
    int n = poll(fds, in[1] >= 0 && inputDue ? 2 : 1, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      // The killed child is still reaped below, and its status gives exitCode -1.
      kill(pid, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      ssize_t got = read(out[0], buf, sizeof buf);
      // read returns 0 once every write end of the output pipe is closed, usually because the
      // child has exited.
      if (got <= 0) open = false;
      else result.output.append(buf, static_cast<std::size_t>(got));
      // The search covers all output so far, so a marker split across two reads is still found.
      inputDue = inputDue || result.output.find(run.inputAfter) != std::string::npos;
    }
    if (in[1] >= 0 && inputDue && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in[1], run.input.data() + written, run.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // Writes may be partial, and written tracks progress; standard input is closed after the
      // last byte so the child sees end of file.
      if (put < 0 || written == run.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                        "/tarno-" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the XXXXXX in buf and creates the directory; an empty string means failure.
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      // One trailing CR is dropped, so CRLF lines come out the same as LF lines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // "a\nb" and "a\nb\n" both give two lines, while empty lines between newlines are kept.
  if (!line.empty()) lines.push_back(line);
  return lines;
}
