// The end-of-line detector over T.4 page data in file bit order (bit 0x01
// first): counts scan lines and finds the RTC (six EOLs in a row) that ends
// a page. The receiver runs it over arriving bytes, the send job over files.
#pragma once
#include <cstdint>

struct EolScanner {
  uint16_t ZeroRun = 0;          // zero bits since the last one bit
  bool TagPending = false;       // 2D: the next bit is an EOL's tag bit
  uint16_t ConsecutiveEols = 0;  // EOLs with no data bit between them
  bool RtcSeen = false;          // the RTC of the current page was found
  uint16_t PageLines = 0;        // EOLs of this page, less the six of its RTC
  uint32_t TotalLines = 0;       // the same over all pages
  // Where the one bit of an EOL lay in the byte last scanned (-1: none
  // there), and how many zero bits went before it: together they locate
  // the last data bit ahead of the EOL.
  int8_t EolBit = -1;
  uint16_t ZerosBeforeEol = 0;

  // Examines the eight bits of byte; true when an EOL ended in it.
  bool ScanEolBits(uint8_t byte, bool twoDimensional);
  // The per-page state (TotalLines stays).
  void StartPage();

 private:
  void RegisterEol();
  void NoteEolBit(int bit);
};
