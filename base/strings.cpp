/*
 * Pads, cuts, trims and upper-cases text and parses decimal numbers; each returns a fresh string,
 * and non-positive widths or counts add nothing.
 */
#include "strings.h"

#include <limits>

std::string CutTo(std::string_view text, std::size_t max) {
  return std::string(text.substr(0, max));
}

std::string RepeatChar(char character, int count) {
  return count > 0 ? std::string(static_cast<std::size_t>(count), character) : std::string();
}

std::string ZeroPad(std::string_view text, int width) {
  std::string out(text);
  // Example: ZeroPad("42", 5) inserts three zeros to give "00042"; a text already 5 or more long
  // comes back unchanged.
  if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<std::size_t>(width) - out.size(), '0');
  return out;
}

std::string BlankPad(std::string_view text, int width) {
  std::string out(text);
  if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<std::size_t>(width) - out.size(), ' ');
  return out;
}

std::string FitWidth(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string out(text.substr(0, static_cast<std::size_t>(width)));
  out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

int32_t TextToNumber(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // Stops once the magnitude passes 2147483648, the largest a negative value may need, so a long
    // digit string cannot overflow the 64-bit accumulator.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  // Only "-2147483648" survives at that magnitude; "+2147483648" or "2147483648" exceeds the
  // maximum and yields 0.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(value);
}

std::string NumberToText(int64_t value) { return std::to_string(value); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
