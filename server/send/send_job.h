// Sending one fax image file to one telephone number: the analysis pass
// that finds every page before the modem is touched, the dial loop with its
// busy retries, the outcome as errorlevel, and FAXOUT.LOG.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// Pages the page table can hold; a longer file is refused before dialling.
constexpr std::size_t MaxSendPages = 376;

// The job of a send run; one for the whole process.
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

SendState& TheSend();
// A fresh job (tests start from here).
void ResetSend();

// The fax file is open at offset 0; finds the pages or ends the run.
void AnalyseFaxFile();
// Dials until connected or out of retries, runs the session, reports.
[[noreturn]] void SendJob();
// One FAXOUT.LOG line for this run; only in send mode.
void WriteFaxOutLog(const std::string& note);
// The FAXOUT.LOG line itself (without its line end).
std::string FaxOutLogRecord(const std::string& note);
inline constexpr const char* FaxOutLogHeading =
    "Date  Time  ET    Bytes   Rate  Filename     Phone Number         Pgs  Notes";

// Reads exactly count bytes of the fax file at its current position; false
// on a short read.
bool ReadFaxBytes(uint8_t* buffer, std::size_t count);
// Positions the fax file at offset; false when the system refuses.
bool SeekFax(uint32_t offset);
// Opens the fax file for reading at offset 0; the system's error number, 0 on success.
int OpenFaxFile();
void CloseSendFile();
