/*
 * Recognises the modem lines that end a call in either direction: "NO CARRIER" outside Class1, or
 * an "+FHS" or "+FHNG" report whose hexadecimal value sets HangupStatus to 1 when nonzero and 0
 * otherwise.
 */
#include "call_end.h"

#include <charconv>

#include "console.h"
#include "panel.h"
#include "run.h"

namespace {

// A hexadecimal text as a number; anything unreadable counts as 0.
long HexValue(const std::string& text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Trailing characters or an empty text also give 0: "02" is 2, but "2x" is 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::string ReportValue(const std::string& line) {
  std::string compact;
  for (char c : line)
    if (c != ' ') compact += c;
  return compact.size() > 5 ? compact.substr(5) : std::string();
}

bool CallTermination(const std::string& line) {
  Run& run = TheRun();
  std::string& last = run.state.LastResponse;
  std::string text = line;
  if (text.starts_with("+FHNG")) {
    // Dropping the N and turning the G into S makes "+FHNG:02" read "+FHS:02".
    text.erase(3, 1);
    text[3] = 'S';
    last = text;
  }
  bool ended;
  if (!run.config.Class1 && text == "NO CARRIER") {
    run.call.HangupStatus = 255;
    LogEvent("call termination by \"no carrier\"");
    ended = true;
  } else if (!text.starts_with("+FHS")) {
    ended = false;
  } else {
    std::string rest = ReportValue(text);
    run.call.HangupStatus = HexValue(rest) > 0 ? 1 : 0;
    LogEvent("call termination status code [" + rest + "]");
    ended = true;
  }
  if (ended) ShowPhase(8);
  return ended;
}
