// RASTRON's other direction: a QFX or ZFAX fax file shown as a TIFF, a PDF
// or PNG pictures, chosen by the output name's extension.
#pragma once
#include <string>

// True when the file at path begins with a QFX or ZFAX header.
bool IsFaxFile(const std::string& path);

// Writes the pages; returns one of RASTRON's errorlevels (rastron_errorlevels.h).
int ViewFaxFile(const std::string& input, const std::string& output);
