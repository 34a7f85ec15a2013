/*
 * Sets up a tarno run with its home and port in the environment, and copies the default font into
 * a directory.
 */
#include "tarno_run.h"

#include "faxcheck.h"

ProgramRun TarnoRun(const std::string& home, const std::string& port) {
  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  tarno.env = {{"TARNO", home}, {"TARNO_PORT_2", port}};
  tarno.unsetEnv = {"FAX"};
  return tarno;
}

void InstallFont(const std::string& dir) { WriteBytes(dir + "/TARNO.FNT", ReadBytes(TARNO_FONT)); }
