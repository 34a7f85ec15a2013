// The start of a send run: the arguments, the fax file and its banners,
// the modem reset and the check of the fax classes the modem offers.
#pragma once
#include <string>

// The job of a send run, from its arguments to the end of the call. Never
// returns.
[[noreturn]] void SendStart();

// The number as dialled: upper case, at most 60 characters, every "." the
// modem's dial pause ",".
std::string SendPhoneNumber(const std::string& typed);
// Sets Class1 or Class20 from the modem's class list and, when the command
// line gave no rate, MaxSpeedIndex from its bit-rate range.
void DetectFaxClass();
