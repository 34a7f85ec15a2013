/*
 * Acts on keystrokes read during modem waits. ConfirmAbortKey needs two Esc presses, counted in
 * the caller's escCount, before ImmediateStop ends everything. UserEscapeKey turns one Esc into an
 * abandoned call (AbandonCall, then Terminate), and Space during a dial wait into a flagged
 * interrupt. AbandonCall wakes the modem with a space, reports LastResponse and hangs up with a
 * reset.
 */
#include "keys.h"

#include <algorithm>

#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "modem_setup.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"

namespace {

constexpr int EscKey = 27;

// One keystroke: an extended key's scan code is taken with it.
int ReadOneKey() {
  int key = ReadKeyCode();
  // A code of 0 marks an extended key; the second read takes its scan code, and -1 is returned so
  // it never matches Esc or Space.
  if (key == 0) {
    ReadKeyCode();
    return -1;
  }
  return key;
}

void Banner(const std::string& text, bool always) {
  SetColour(ColourBanner);
  if (always)
    ConsoleWriteAlways(text);
  else
    ConsoleWrite(text);
  SetColour(ColourText);
  if (always)
    ConsoleWriteLineAlways("");
  else
    ConsoleWriteLine("");
}

}  // namespace

void ConfirmAbortKey(int& escCount) {
  if (ReadOneKey() != EscKey) return;
  // The first Esc only arms the counter; since the caller holds escCount, the second Esc may come
  // in a later call of the same wait.
  if (escCount == 0) {
    ConsoleWriteLineAlways("Press <Esc> to confirm abort.");
    escCount = 1;
    return;
  }
  LogEvent("emergency abort");
  Banner(" <<< Emergency Abort >>> ", true);
  ConsoleWriteLineAlways("It is highly recommened you turn your modem off and on after doing this.");
  ImmediateStop();
}

void UserEscapeKey() {
  Run& run = TheRun();
  int key = ReadOneKey();
  if (key == EscKey) {
    LogEvent("user escape");
    Banner(" <<< Escape >>> ", true);
    AbandonCall();
    Terminate(Errorlevel::Ended);
  }
  if (key == ' ' && run.state.DialWaitActive) {
    run.state.UserInterrupted = true;
    LogEvent("user interrupt");
    // The space goes to the modem as well as being flagged in UserInterrupted.
    PortSend(' ');
    PortFlush();
    Banner(" <<< Interrupt >>> ", false);
  }
}

void AbandonCall() {
  std::string& last = TheRun().state.LastResponse;
  PortSend(' ');
  PortFlush();
  SetColour(ColourEmphasis);
  ConsoleWriteLine("debug [" + last + "]");
  SetColour(ColourText);
  // The change is made in LastResponse itself, so every later reader sees '!' where each 0x1A was.
  std::replace(last.begin(), last.end(), '\x1A', '!');
  LogEvent("debug [" + last + "]");
  Disconnect(true);
}
