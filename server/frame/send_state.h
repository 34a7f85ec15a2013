// The job of a send run: the fax file, its page table and the state of the
// page under way. The run owns it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// Pages the page table can hold; a longer file is refused before dialling.
constexpr std::size_t MaxSendPages = 376;

struct SendState {
  std::string FileName;     // as given (a Linux path keeps its case)
  std::string PhoneNumber;  // upper case, dots turned into the modem's comma
  int FaxFd = -1;           // the fax file, read-only
  int BannerFd = -1;        // the banner image file, read in page order

  uint16_t HeaderPageCount = 0;
  uint16_t PagesFound = 0;
  // 1-based: PageStart[n] is the first byte of page n, PageEnd[n] one past
  // its last byte that is sent (the RTC is not).
  std::array<uint32_t, MaxSendPages + 2> PageStart{};
  std::array<uint32_t, MaxSendPages + 2> PageEnd{};
  // The bits of the byte before PageEnd[n] that are page data: a last line
  // need not end on a byte boundary.
  std::array<uint8_t, MaxSendPages + 2> PageEndMask{};
  uint32_t DocumentEnd = 0;
  // Bytes consumed by the analysis (the file size until the session starts),
  // then the file offset reached.
  uint32_t BytePosition = 0;

  std::string ConnectKeyword = "+FCO";
  uint16_t BusyCount = 0;
  uint16_t Attempt = 0;
  uint16_t PageCounter = 0;  // page in progress, 0 before the session

  // Page transmission.
  std::string FeedbackText;  // unexpected bytes from the modem this session
  bool GiveUp = false;       // the page data was abandoned
  uint16_t LineBytes = 0;    // bytes since the last scan-line boundary
  bool LineFill = false;     // zero fill in progress (Class 1)
  // Pacing: when the page's data began (seconds of day) and the bytes the
  // modem has been given for it since.
  double PaceStart = 0;
  uint32_t PaceBytes = 0;

  // Class 1: the remote asked for a new training (RTN, RTP) before the
  // next page; RTNs the current page has had.
  bool RetrainPending = false;
  uint16_t PageRtns = 0;
  // Where the banner record of the page last sent begins, so that a page
  // sent again gets its own banner again.
  int64_t PageBannerOffset = -1;
};


