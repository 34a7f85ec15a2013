// Streaming one page to the modem after its CONNECT: preamble, banner, a
// blank line, the page's coded lines from the fax file and the trailer,
// with DLE doubling, XON/XOFF flow control, a watch for stray bytes from
// the modem and, in Class 1, zero fill up to the minimum scan-line time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Zero fill and one EOL in front of a page (the last byte is C0h when the
// file is two-dimensional: the EOL's tag bit).
constexpr std::size_t PreambleZeros = 499;
// An all-white 1728-pixel line and seven fill bits; the page's own first
// EOL ends it.
constexpr std::array<uint8_t, 3> BlankLineCode = {0xB2, 0x59, 0x01};
// Four fill bits, the EOL of the last line and the six EOLs of the RTC.
constexpr std::array<uint8_t, 11> PageTrailer = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00,
                                                 0x08, 0x80, 0x00, 0x08, 0x80};

// The common start of every page: panel, file position, log line.
void BeginPage();
// True when the current page is the last of the document.
bool LastPage();
// The page data; on return TheSend().GiveUp tells whether it was abandoned.
void SendPage();
// Sends count bytes of buffer; may give up (TheSend().GiveUp).
void SendPageBlock(const uint8_t* buffer, std::size_t count);
