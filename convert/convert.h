// ConvertToFax: a two-colour PCX picture or a text file into T.4 coded fax
// pages, as a ZFAX file (RASTRON) or as banner records (TARNO's banners).
#pragma once
#include <cstdint>
#include <string>

#include "rastron_errorlevels.h"

constexpr int ConvertFineFlag = 1;    // flags bit 0: 196 lines per inch
constexpr int ConvertTwoDimFlag = 2;  // flags bit 1: mark the file two-dimensional

// Page geometry of text pages.
constexpr int TextLinesPerPage = 66;
constexpr int TextTopMargin = 8;
constexpr int NormalPageScanLines = 1068;
constexpr int FinePageScanLines = 2136;

// What to convert and how.
struct ConvertRequest {
  bool bannerMode = false;  // banner records for TARNO's pages instead of a ZFAX file
  bool shortPages = false;  // a text page ends after its last line, not at the full length
  int fontSet = 1;          // 0: 16 x 16 glyphs, 1: 16 x 32, 2: 24 x 32
  int flags = 0;            // ConvertFineFlag, ConvertTwoDimFlag
  std::string fontFile, inputFile, outputFile;
};

// A conversion that cannot go on has shown its message and removed its
// incomplete output; the caller decides how the run ends.
struct ConvertResult {
  int errorlevel = RastronErrorlevel::Done;  // else Fatal, FileRead or FileWrite
  bool Done() const { return errorlevel == RastronErrorlevel::Done; }
};

ConvertResult ConvertToFax(const ConvertRequest& request);
