// The fax class of the call, announced alike by both directions.
#pragma once
#include <string>

// Announces the modem class on the status line, the console and in the
// log: label " 1", "20" or " 2".
void ClassLabel(const std::string& label);
