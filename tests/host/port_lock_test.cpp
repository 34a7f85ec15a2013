// One run per port, seen from outside: tarno /HOST holds the scripted modem's
// line with a UUCP lock file while a second tarno is started on it; stale
// locks are taken over; the lock goes on every way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "run_program.h"
#include "sim_modem.h"

namespace {

constexpr const char* Config = "PO=2\nIN=ATZ\n";
constexpr const char* InitScript = "expect \"ATZ\"\nsend \"OK\"\n";
constexpr const char* ResetScript =
    "expect \"ATH0\"\nsend \"OK\"\nexpect \"AT+FCLASS=0\"\nsend \"OK\"\nexpect \"ATZ\"\nsend \"OK\"\n";

std::string TenColumns(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A PID that belonged to a process that has ended.
pid_t GonePid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// tarno running beside the test, its output in a file, keys through a pipe.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& dir)
      : outPath_(dir + "/OUTPUT") {
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(in[1]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      unsetenv("FAX");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(TARNO_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TARNO_PROGRAM, argv.data());
      _exit(127);
    }
    close(in[0]);
    keys_ = in[1];
  }
  ~Background() {
    if (keys_ >= 0) close(keys_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string Output() const { return FileExists(outPath_) ? ReadFile(outPath_) : ""; }
  // Waits until the output shows text; false when it did not within the limit.
  bool WaitFor(const std::string& text, int seconds = 20) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  void Type(const std::string& keys) const {
    if (write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "typing";
  }
  // The exit code, or -1 after a signal or when it had to be killed.
  int Wait(int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    status_ = status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int status() const { return status_; }

 private:
  std::string outPath_;
  pid_t pid_ = -1;
  int keys_ = -1;
  int status_ = -1;
};

class PortLockRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = MakeTempDir("lockhome");
    locks_ = MakeTempDir("locks");
    WriteFile(home_ + "/TARNO.CNF", Config);
  }
  bool StartModem(const std::string& script) {
    SimModemSetup setup;
    setup.script = script;
    setup.timeoutSeconds = 20;
    if (!modem_.Start(setup)) {
      ADD_FAILURE() << modem_.error();
      return false;
    }
    char real[PATH_MAX];
    if (!realpath(modem_.ptyPath().c_str(), real)) return false;
    std::string name = std::string(real).substr(5);  // without "/dev/"
    for (char& c : name)
      if (c == '/') c = '_';
    lockFile_ = locks_ + "/LCK.." + name;
    return true;
  }
  std::map<std::string, std::string> Env() const {
    return {{"TARNO", home_}, {"TARNO_PORT_2", modem_.ptyPath()}, {"TARNO_LOCK_DIR", locks_}};
  }
  ProgramResult RunTarno(const std::vector<std::string>& args) {
    ProgramRun run;
    run.program = TARNO_PROGRAM;
    run.args = args;
    run.env = Env();
    run.workDir = home_;
    run.unsetEnv = {"FAX"};
    run.timeoutSeconds = 30;
    return RunProgram(run);
  }

  std::string home_, locks_, lockFile_;
  SimModem modem_;
};

TEST_F(PortLockRun, ASecondRunOnAHeldPortEndsNamingTheHolder) {
  ASSERT_TRUE(StartModem(std::string(InitScript) + ResetScript));
  Background host({"/HOST"}, Env(), home_);
  ASSERT_TRUE(host.WaitFor("Modem initialized successfully.")) << host.Output();
  ASSERT_TRUE(FileExists(lockFile_));
  EXPECT_EQ(ReadFile(lockFile_), TenColumns(host.pid()));

  // A cron job sending, and a sysop initialising: neither touches the line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/INIT"}, std::vector<std::string>{"/SEND", "NONE.FAX", "5550100"}}) {
    ProgramResult second = RunTarno(args);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("DOS/TARNO/UART1: Cannot open port [" + modem_.ptyPath() + "]: in use by process [" +
                                 std::to_string(host.pid()) + "]\n"),
              std::string::npos)
        << second.output;
  }
  EXPECT_EQ(ReadFile(lockFile_), TenColumns(host.pid()));

  // The host run goes on undisturbed: Esc ends it with the modem's reset,
  // and the lock goes with it.
  host.Type("\x1b");
  EXPECT_EQ(host.Wait(), 0) << host.Output();
  EXPECT_EQ(modem_.Wait(), 0) << modem_.errors() << modem_.transcript();
  EXPECT_FALSE(FileExists(lockFile_));
}

TEST_F(PortLockRun, AStaleLockIsTakenOverAndASignalStillReleasesIt) {
  ASSERT_TRUE(StartModem(InitScript + std::string("expect silence 30\n")));
  WriteFile(lockFile_, TenColumns(GonePid()));
  Background host({"/HOST"}, Env(), home_);
  ASSERT_TRUE(host.WaitFor("Modem initialized successfully.")) << host.Output();
  EXPECT_EQ(ReadFile(lockFile_), TenColumns(host.pid()));
  kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.Wait(), -1);
  EXPECT_TRUE(WIFSIGNALED(host.status()) && WTERMSIG(host.status()) == SIGTERM);
  EXPECT_FALSE(FileExists(lockFile_));
}

// A mailer that answered the call keeps its lock while it runs TARNO in a
// rear-end mode, here through a shell as a batch file would.
TEST_F(PortLockRun, ALockOfTheProgramThatStartedTarnoIsShared) {
  ASSERT_TRUE(StartModem(std::string(InitScript) + ResetScript));
  WriteFile(lockFile_, TenColumns(getpid()));
  WriteFile(home_ + "/RUN.SH", std::string(TARNO_PROGRAM) + " /HOST\n");
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {home_ + "/RUN.SH"};
  run.env = Env();
  run.workDir = home_;
  run.unsetEnv = {"FAX"};
  run.input = "\x1b";
  run.inputAfter = "Modem initialized successfully.";
  run.timeoutSeconds = 30;
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(modem_.Wait(), 0) << modem_.errors() << modem_.transcript();
  EXPECT_EQ(ReadFile(lockFile_), TenColumns(getpid()));
}

TEST_F(PortLockRun, ARunThatStopsEarlyReleasesTheLock) {
  ASSERT_TRUE(StartModem("expect silence 1\n"));
  // The port is opened while TARNO.CNF is read; a later directive stops the run.
  WriteFile(home_ + "/TARNO.CNF", "PO=2\nFT=X\n");
  ProgramResult run = RunTarno({"/INIT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Bad fax type [X]"), std::string::npos) << run.output;
  EXPECT_FALSE(FileExists(lockFile_));
  EXPECT_EQ(modem_.Wait(), 0) << modem_.errors();
}

}  // namespace
