// The run's answers to what a modem wait reports: a key during a command
// may stop the run at once, a key during a response may abandon the call,
// a response time-out fails the call, and a live abort ends the run.
#pragma once
#include <string>

// Sends command until "OK" (see TryCommand); false after three failed
// tries. Esc twice stops the run at once.
bool ModemCommand(const std::string& command);
// Reads the next response line into LastResponse. A remote identity report
// names the remote; with ShortWait set it may return without a line
// (ResponseArrived false). Esc abandons the call, a time-out fails it, and a
// live abort ("RING" or "ERROR" with LiveAbort set) ends the run.
void ModemResponse();
