/*
 * Specifies the serial port, or prints the failure message and ends the run.
 */
#include "port_setup.h"

#include "console.h"
#include "exits.h"
#include "serial_port.h"

void SpecifyPort(const std::string& spec) {
  PortStatus status = PortSpecify(spec);
  if (!status.ok) {
    ConsoleWriteLine(status.message);
    Terminate(0);
  }
}
