// PDF and PostScript documents into a ZFAX fax file: Ghostscript draws every
// page at the fax resolution on a fax-wide A4 sheet (the page fitted to it),
// and our own T.4 coder writes the pages.
#pragma once
#include <string>

// True when the file starts as a PDF or a PostScript document does.
bool IsDocumentFile(const std::string& path);

// Ghostscript's program name, found on PATH.
inline constexpr const char* GhostscriptProgram = "gs";

// Returns one of RASTRON's errorlevels (rastron_errorlevels.h).
int ConvertDocument(const std::string& input, const std::string& output, bool fine, bool twoDimensional);
