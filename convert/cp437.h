// Text as Linux editors write it (UTF-8) in code page 437, the code page of
// the font the text pages are drawn in. Characters without a glyph are
// spelt in other glyphs (letters without their marks, Cyrillic and Greek in
// Latin letters, typographic quotes and dashes as plain ones), else "?".
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// True when the text is well-formed UTF-8 with at least one character
// beyond ASCII: text that is not is taken as code page 437 already.
bool IsUtf8Text(std::span<const uint8_t> text);
std::string Utf8ToCp437(std::span<const uint8_t> text);

// A temporary file holding the input's text in code page 437 when the input
// is UTF-8 text; nullptr (the input rewound and untouched) when it is not.
std::FILE* OpenUtf8AsCp437(std::FILE* input);
