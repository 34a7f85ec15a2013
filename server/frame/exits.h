// The ways a run ends. The process exit status is the errorlevel.
#pragma once
#include <string>

// Orderly end of a run that may have used the modem. Never returns.
[[noreturn]] void Terminate(int code);
// Closes the logs, reports a non-zero code and ends the process. Never returns.
[[noreturn]] void ExitWithErrorlevel(int code);
// Closes the logs (and in host mode saves the statistics).
void CloseLogs();
// Ends at once with code 0: no modem commands, no errorlevel line.
[[noreturn]] void ImmediateStop();

// A file error the program does not handle itself: the message names the file
// and the system's error text, the logs are closed and the run ends with
// Errorlevel::FileRead or Errorlevel::FileWrite.
[[noreturn]] void IoFailure(const std::string& fileName, int error, bool writing);

// Runs the run's keepReceivedPages step once (it is cleared first, so a failure inside it
// that ends the run does not come back to it).
void KeepReceivedPagesOnce();
