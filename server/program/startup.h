// The program body: libraries, command line, configuration, logs, mode dispatch.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"

// Runs the job named by the parameters; never returns.
[[noreturn]] void StartUp(const std::vector<std::string>& params);

void ParseSwitches();
std::string UnderscoresToSpaces(const std::string& text);
void SetStationIdFromSwitch(int skip);
// The help screen, line by line.
const std::vector<std::string>& HelpScreen();
// Index 0..5 of a speed name for /SEND:maxdce, -1 when it names none.
int MaxDceIndex(const std::string& text);

// What the first parameter holds after the mode's name.
enum class ModeArgument : uint8_t {
  None,
  StationId,    // ":name" for the station identity
  OkWait,       // ":seconds" anywhere: the wait for OK before the pages
  MaxSpeed,     // ":maxdce" for sending
  HostOptions,  // "*" to answer silently, ":minutes" anywhere for the idle limit
};
enum class ModeJob : uint8_t { RearEnd, Send, Host };

// One run mode, chosen by the first parameter once at start-up; the rest of
// the run reads the choice from the run record.
struct RunModeRow {
  std::string_view name;
  bool whole;  // the name must be the whole parameter, not only its start
  RunModeValue mode;
  bool class1, class20, zyxel;
  uint8_t okWaitSeconds;  // 0 keeps the default
  ModeArgument argument;
  ModeJob job;
};

// The first row whose name the upper-cased parameter matches, null for none.
const RunModeRow* FindRunMode(const std::string& upper);
