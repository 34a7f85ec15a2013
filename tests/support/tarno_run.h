// tarno started as a mailer or a sysop's batch file starts it.
#pragma once
#include <string>

#include "run_program.h"

// TARNO names the home, TARNO_PORT_2 the port (a device or an RFC 2217
// address) and FAX is unset; arguments, working directory and time limit
// are the caller's.
ProgramRun TarnoRun(const std::string& home, const std::string& port);

// The default font in a directory, as an installation puts it beside
// TARNO.CNF (RASTRON and the banner read it there).
void InstallFont(const std::string& dir);
