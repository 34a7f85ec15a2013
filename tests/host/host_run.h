// Runs tarno in host mode against the scripted modem, typing keys on its
// standard input once its output shows that it waits for them.
#pragma once
#include <string>
#include <vector>

#include "run_program.h"

struct HostRunSetup {
  std::string script;  // the modem's side
  std::string config;  // TARNO.CNF; "HOME" stands for the home directory
  std::vector<std::string> args = {"/HOST"};
  std::string keys;                                       // typed once ...
  std::string keysAfter = "Modem initialized successfully.";  // ... this is in the output
  bool rfc2217 = false;
  std::string dataFile;  // TARNO.DAT before the run, when not empty
};

struct HostRunResult {
  ProgramResult result;
  int modemVerdict = -1;
  std::string modemErrors;  // the modem's messages and transcript
  std::string home, log;
};

HostRunResult RunHost(const HostRunSetup& setup);
