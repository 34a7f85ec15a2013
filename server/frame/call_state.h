// The facts of the current call, kept for the whole run: the remote's
// identity, counts, session flags, the fax file with its headers and the
// page data on its way there.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "eol_scan.h"
#include "fax_file.h"
#include "fax_params.h"
#include "qfx.h"
#include "zfax.h"

constexpr std::size_t PageBufferSize = 2048;
constexpr std::size_t FrameBufferSize = 128;
constexpr std::size_t RemoteIdLength = 20;

struct CallState {
  std::string RemoteId = std::string("Unknown") + std::string(13, ' ');  // always 20 characters
  std::string CallerId;

  // Session flags.
  uint16_t PagesReceived = 0;
  bool SessionDone = false;
  bool DocumentComplete = false;
  bool NewDocument = false;
  bool DataCallerFound = false;
  uint16_t HangupStatus = 0;

  FaxParams fax;

  // The fax file of the call (the temporary name until the call is over),
  // the format it was created in, and both headers as they will be written.
  FaxFile TempFaxFile;
  FaxFormat FileFormat = FaxFormat::Zfax;
  QfxHeader qfxHeader;
  ZfaxHeader zfaxHeader;
  uint32_t FileSize = 0;  // bytes written with counting: header, page data, RTC repair
  uint16_t PagesInFile = 0;       // pages the file's header counts
  bool PageDataOpen = false;      // a page's data is on its way into the file
  uint64_t PageStartOffset = 0;   // where the page under way begins in the file
  bool FileTwoDim = false;        // the file's pages are stored two-dimensional

  // Page data not yet written, and the page's figures.
  std::array<uint8_t, PageBufferSize> PageBuffer{};
  uint16_t BufferCount = 0;
  uint32_t PageBytes = 0;
  EolScanner scan;  // PageLines, TotalLines, RtcSeen and the bit state
  uint16_t ExtraBytes = 0;  // one more than the bytes that followed the RTC
  bool NoBitReverse = false;
  double PageStartTime = 0;  // ClockSeconds at the page's CONNECT; 0 before the first
  std::string CpsText;       // 5
  uint8_t SpinnerPosition = 0;

  // The T.30 frame last received or built (Class 1).
  std::array<uint8_t, FrameBufferSize> FrameBuffer{};
  uint8_t FrameLength = 0;
  std::string FrameText;
};

