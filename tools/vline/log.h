// Progress lines on standard error, stamped with the line's own time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct logging_state_s;

namespace vline {

// The line's sample counter that stamps every log line.
void SetLogClock(const uint64_t* samples);
void Log(const std::string& text);
// Bytes to or from a DTE, printable ones as they are, others as <hex>.
void LogBytes(const std::string& tag, const uint8_t* buf, size_t len);
// Routes a spandsp component's own log here; level 2 shows its protocol flow.
// spandsp keeps the tag pointer: it must outlive the component.
void SetUpSpanLog(logging_state_s* state, const char* tag, int level);

}  // namespace vline
