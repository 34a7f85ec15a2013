// RASTRON's other direction: a QFX or ZFAX fax file shown as a TIFF, a PDF
// or PNG pictures, chosen by the output name's extension.
#pragma once
#include <string>

// The fax file was read only in part: the pages that decode were written.
constexpr int ViewDamagedErrorlevel = 2;

// True when the file at path begins with a QFX or ZFAX header.
bool IsFaxFile(const std::string& path);

// Writes the pages; the errorlevel: 0, ViewDamagedErrorlevel, or the
// converter's fatal, read and write errorlevels.
int ViewFaxFile(const std::string& input, const std::string& output);
