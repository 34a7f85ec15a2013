/*
 * Reception only prints a notice and ends the run with code 1; the other functions do nothing, and
 * CallTermination always answers false.
 */
#include "receive_session.h"

#include "console.h"
#include "exits.h"

void ReceiveSession() {
  ConsoleWriteLine("Fax reception is not available yet.");
  Terminate(1);
}
void PageExchange() {}
bool CallTermination(const std::string&) { return false; }
void ClassLabel(const std::string&) {}
void FaxLinkSpeed() {}
