// The terminal is given back in the state it was found, whichever way the
// program ends.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "screen.h"

namespace {

// The three ways the child process can end.
enum class Ending { Exit, Terminate, Interrupt };

// Holds the wait status, every byte the child wrote, and the pseudo-terminal's modes read back
// after the child is gone.
struct Outcome {
  int status = 0;
  std::string output;
  termios after{};
};

// Runs the screen in a forked child on a 25 by 80 pseudo-terminal, collects its output until read
// fails, then reaps the child. The child never returns from the if: it exits with 3 or dies of the
// raised signal.
Outcome RunOnTerminal(Ending ending) {
  Outcome o;
  winsize size{25, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    ScreenInit();
    FillScreen(25, 0xB1);
    WindowWrite("last line\r\n");
    if (ending == Ending::Terminate) raise(SIGTERM);
    if (ending == Ending::Interrupt) raise(SIGINT);
    std::exit(3);
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    o.output.append(buffer, static_cast<std::size_t>(n));
  }
  waitpid(pid, &o.status, 0);
  tcgetattr(master, &o.after);
  close(master);
  return o;
}

// For each ending, canonical mode and echo must be back on, and the output must both enter and
// leave the alternate screen.
TEST(ScreenTerminal, ModesAreRestoredOnEveryWayOut) {
  for (Ending ending : {Ending::Exit, Ending::Terminate, Ending::Interrupt}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Outcome o = RunOnTerminal(ending);
    EXPECT_TRUE(o.after.c_lflag & ICANON);
    EXPECT_TRUE(o.after.c_lflag & ECHO);
    EXPECT_NE(o.output.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(o.output.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(o.output.find("▒"), std::string::npos);
    switch (ending) {
      case Ending::Exit:
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 3);
        // The console's last lines stay readable on the normal screen.
        EXPECT_NE(o.output.find("\x1b[?1049llast line"), std::string::npos);
        break;
      case Ending::Terminate:
        EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGTERM);
        break;
      case Ending::Interrupt:
        EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGINT);
        break;
    }
  }
}

}  // namespace
