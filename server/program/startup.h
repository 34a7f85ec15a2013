// The program body: libraries, command line, configuration, logs, mode dispatch.
#pragma once
#include <string>
#include <vector>

// Runs the job named by the parameters; never returns.
[[noreturn]] void StartUp(const std::vector<std::string>& params);

void ParseSwitches();
std::string UnderscoresToSpaces(const std::string& text);
void SetStationIdFromSwitch(int skip);
// The help screen, line by line.
const std::vector<std::string>& HelpScreen();
// Index 0..5 of a speed name for /SEND:maxdce, -1 when it names none.
int MaxDceIndex(const std::string& text);
