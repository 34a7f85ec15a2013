// Runs a program as a sysop's batch file would and collects what it left:
// standard output, exit status.
#pragma once
#include <map>
#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  std::string output;  // standard output and standard error together
};

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // set on top of a clean environment (PATH, HOME kept)
  std::vector<std::string> unsetEnv;
  std::string workDir;  // empty: current directory
  std::string input;    // written to standard input, which is then closed
  std::string inputAfter;  // when set, input waits until the output shows this text
  bool nullInput = false;  // standard input is /dev/null, as under a mailer that gives none
  int timeoutSeconds = 60;
};

ProgramResult RunProgram(const ProgramRun& run);

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDir(const std::string& tag);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
