// TARNO.CNF: directives, their errors, and the steps after configuration.
#pragma once
#include <string>
#include <utility>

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
// What stops the run at start-up, as start-up reports it: a console line,
// or a read error of a file. Neither set: all went well.
struct StartUpProblem {
  std::string message;
  std::string file;   // with readError: the file that could not be read
  int readError = 0;  // the system's error number
  static StartUpProblem Message(std::string text) {
    StartUpProblem problem;
    problem.message = std::move(text);
    return problem;
  }
};

StartUpProblem ReadConfigFile();
// Opens the port the text names (a trailing "!" keeps the DTE rate for
// faxes); the console line of a port that cannot be used, else empty.
std::string ApplyPortDirective(const std::string& text);
// "Z" or "Q"; the console line for any other letter, else empty.
std::string ApplyFaxType(const std::string& text);
void UnknownItem(const std::string& what, const std::string& item);
// Settings that follow from the others; the console line (shown even when
// quiet) when a setting the run needs is missing, else empty.
std::string PostConfiguration();

// Scan code of a letter for the exit keys, 0 when it has none.
int ExitKeyScanCode(char letter);
