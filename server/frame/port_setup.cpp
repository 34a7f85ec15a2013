/*
 * Opens the port through PortSpecify; on failure it prints the port's message and ends the run
 * with the start-up errorlevel.
 */
#include "port_setup.h"

#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "serial_port.h"

void SpecifyPort(const std::string& portSpec) {
  PortStatus status = PortSpecify(portSpec);
  if (!status.ok) {
    ConsoleWriteLine(status.message);
    Terminate(Errorlevel::StartUpError);
  }
}
