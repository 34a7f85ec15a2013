// Text and number helpers shared by every program.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Counted strings hold at most this many characters.
constexpr std::size_t MaxStringLength = 255;

// Cuts text to at most max characters (stored fields have their own maximum).
std::string CutTo(std::string_view text, std::size_t max = MaxStringLength);

std::string RepeatChar(char character, int count);
// Puts "0" in front until text is at least width long; never shortens.
std::string ZeroPad(std::string_view text, int width);
// Right-justifies with blanks; never shortens.
std::string BlankPad(std::string_view text, int width);
// Exactly width characters: padded with blanks on the right or cut.
std::string FitWidth(std::string_view text, int width);
std::string TrimRight(std::string_view text);
// Signed 32-bit value of a decimal text; 0 for anything that is not one.
int32_t TextToNumber(std::string_view text);
std::string NumberToText(int64_t value);
// a-z to A-Z, every other character unchanged.
std::string UpperCase(std::string_view text);
