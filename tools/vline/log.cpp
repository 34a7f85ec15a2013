/*
 * Writes vline's progress lines to standard error, each stamped with the line time read from the
 * sample counter that SetLogClock registers, at 8000 samples a second. spandsp's own log messages
 * get the same stamp.
 */
#include "log.h"

#include <cstdio>

extern "C" {
#include <spandsp.h>
}

namespace vline {

namespace {

const uint64_t* g_samples = nullptr;

std::string Stamp() {
  char buf[32];
  // Before SetLogClock is called the stamp reads 0.000. For example, 12000 samples print as "[
  // 1.500] ".
  double seconds = g_samples != nullptr ? static_cast<double>(*g_samples) / 8000.0 : 0.0;
  std::snprintf(buf, sizeof buf, "[%8.3f] ", seconds);
  return buf;
}

void SpanMessage(int, const char* text) { std::fprintf(stderr, "%s%s", Stamp().c_str(), text); }

}  // namespace

void SetLogClock(const uint64_t* samples) { g_samples = samples; }

void Log(const std::string& text) { std::fprintf(stderr, "%svline: %s\n", Stamp().c_str(), text.c_str()); }

void LogBytes(const std::string& tag, const uint8_t* buf, size_t len) {
  std::string text = tag + " ";
  for (size_t i = 0; i < len; ++i) {
    // Only printable ASCII passes through as is. A CR arrives as "<0D>".
    if (buf[i] >= 0x20 && buf[i] < 0x7F) {
      text.push_back(static_cast<char>(buf[i]));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", buf[i]);
      text += hex;
    }
  }
  Log(text);
}

void SetUpSpanLog(logging_state_s* state, const char* tag, int level) {
  if (level < 2) {
    span_log_set_level(state, 0);
    return;
  }
  span_log_set_level(state, SPAN_LOG_SHOW_TAG | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_FLOW);
  span_log_set_tag(state, tag);
  span_log_set_message_handler(state, SpanMessage);
}

}  // namespace vline
