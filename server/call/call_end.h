// The modem's report that a call has ended, read alike by both directions.
#pragma once
#include <string>

// True when line reports the end of the call (sets HangupStatus); a
// "+FHNG" report is rewritten in LastResponse as "+FHS".
bool CallTermination(const std::string& line);
// The value after a report's five-character prefix ("+FHS:", "+FET:"),
// blanks removed.
std::string ReportValue(const std::string& line);
