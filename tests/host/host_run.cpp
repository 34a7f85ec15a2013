/*
 * Starts the scripted modem on a pseudo-terminal, or as an RFC 2217 server when setup asks, and
 * writes TARNO.CNF and any TARNO.DAT into a fresh home directory. It then runs tarno against the
 * modem with a 30-second limit, waits for the modem's verdict, and gathers the modem's messages
 * with the log. If the modem fails to start, only modemErrors is filled and home stays empty.
 */
#include "host_run.h"

#include "sim_modem.h"
#include "tarno_run.h"

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement that itself contains the searched
  // text is not expanded again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

HostRunResult RunHost(const HostRunSetup& setup) {
  HostRunResult run;
  SimModem modem;
  SimModemSetup modemSetup;
  modemSetup.script = setup.script;
  modemSetup.pty = !setup.rfc2217;
  modemSetup.rfc2217 = setup.rfc2217;
  if (!modem.Start(modemSetup)) {
    run.modemErrors = modem.error();
    return run;
  }
  run.home = MakeTempDir("host");
  WriteFile(run.home + "/TARNO.CNF", ReplaceAll(setup.config, "HOME", run.home));
  if (!setup.dataFile.empty()) WriteFile(run.home + "/TARNO.DAT", setup.dataFile);
  ProgramRun tarno = TarnoRun(run.home, setup.rfc2217 ? modem.rfc2217Url() : modem.ptyPath());
  tarno.args = setup.args;
  // Only an argument that is exactly HOME is replaced; HOME inside a longer argument stays as it
  // is.
  for (std::string& a : tarno.args)
    if (a == "HOME") a = run.home;
  tarno.input = setup.keys;
  tarno.inputAfter = setup.keysAfter;
  tarno.timeoutSeconds = 30;
  run.result = RunProgram(tarno);
  run.modemVerdict = modem.Wait();
  run.modemErrors = modem.errors() + modem.transcript();
  run.log = ReadFile(run.home + "/TARNO.LOG");
  return run;
}
