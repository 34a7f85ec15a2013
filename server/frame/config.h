// TARNO.CNF: directives, their errors, and the steps after configuration.
#pragma once
#include <string>

#include "run.h"

// Outcome of one configuration line, so that parsing can be driven by tests
// without ending the run.
struct DirectiveResult {
  enum Kind { Applied, Skipped, Unknown, Fatal } kind = Skipped;
  std::string message;  // Fatal: the console text; Unknown: the "what" for UnknownItem
};

// Applies one line of TARNO.CNF to the run's Config.
DirectiveResult ApplyConfigLine(const std::string& rawLine, long lineNumber);

// Reads ConfigFileName and applies every directive; errors end the run.
void ReadConfigFile();
void ApplyPortDirective(const std::string& text);
void ApplyFaxType(const std::string& text);
void UnknownItem(const std::string& what, const std::string& item);
void PostConfiguration();

// Scan code of a letter for the exit keys, 0 when it has none.
int ExitKeyScanCode(char letter);
