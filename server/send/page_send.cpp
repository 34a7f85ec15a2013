#include "page_send.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "banner_record.h"
#include "clock.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "keys.h"
#include "page_receive.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "send_job.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr uint8_t Xon = 0x11, Xoff = 0x13, LineFeed = 0x0A;
constexpr uint8_t Class20MorePages = ',', Class20LastPage = '.';
constexpr long NoFlowSeconds = 14;
constexpr std::size_t FeedbackLimit = 10;
constexpr int ProgressWidth = 20;
constexpr int FlowColumn = 25;
constexpr int PollMs = 50;

// The modem sends page data at the fax bit rate and the line before it
// must not hold much more than that: a pseudo-terminal or a network link
// buffers many kilobytes beyond the modem's own XOFF, and draining them
// would outlast the wait for the page result (a real port would overrun the
// modem). So page data goes out no further ahead of the modem than this
// lead, and no more waits in this machine's output queue than QueueLimit.
constexpr double LeadSeconds = 2.0;
constexpr double MinLeadBytes = 600, MaxLeadBytes = 3500;
constexpr std::size_t QueueLimit = 512;
constexpr int PaceMs = 20;

double SecondsSince(double start) {
  double seconds = ClockSeconds() - start;
  return seconds < 0 ? seconds + 86400 : seconds;  // across midnight
}

// True while the data given to the modem runs too far ahead of what it can
// have sent by now.
bool AheadOfModem() {
  const SendState& job = TheSend();
  const double bytesPerSecond = TheRun().call.fax.BitRate / 8.0;
  if (bytesPerSecond <= 0) return false;
  const double lead = std::clamp(bytesPerSecond * LeadSeconds, MinLeadBytes, MaxLeadBytes);
  return job.PaceBytes > SecondsSince(job.PaceStart) * bytesPerSecond + lead || PortQueued() > QueueLimit;
}

// The wait for the page result counts from when the modem can have sent
// the page: until then TARNO waits here.
void WaitForDataToLeave() {
  const SendState& job = TheSend();
  const double bytesPerSecond = TheRun().call.fax.BitRate / 8.0;
  if (bytesPerSecond <= 0) return;
  const double limit = LeadSeconds + 1 + SecondsSince(job.PaceStart);
  for (;;) {
    double left = job.PaceBytes / bytesPerSecond - SecondsSince(job.PaceStart);
    if ((left <= 0 && PortQueued() == 0) || SecondsSince(job.PaceStart) > limit) return;
    DelayMs(left > 0 ? std::min(100, static_cast<int>(left * 1000) + 1) : PaceMs);
  }
}

int ScreenRowOfCursor() { return CursorRow() + Screen().windowTop - 1; }

// Received bytes after an XOFF: the first that is neither XOFF nor DLE lets
// sending go on. False when none comes in time.
bool WaitForXon() {
  int row = ScreenRowOfCursor();
  WriteAt(FlowColumn, row, ColourText, "{XOFF}");
  const long start = SecondsOfDay();
  for (;;) {
    uint8_t byte;
    if (PortReceive(byte)) {
      if (byte != Xoff && byte != Dle) break;
      continue;
    }
    if (ElapsedSeconds(start, SecondsOfDay()) > NoFlowSeconds) {
      ConsoleWriteLine("{NOFLOW}");
      LogEvent("supplemental xon not received");
      return false;
    }
    PortWaitForInput(PollMs);
  }
  WriteAt(FlowColumn, row, ColourText, "      ");
  return true;
}

// A byte from the modem in the middle of page data; false when sending must stop.
bool TakeModemByte(uint8_t byte) {
  SendState& job = TheSend();
  if (byte == Xoff || byte == Dle) return WaitForXon();
  if (byte == Xon || byte == LineFeed) return true;
  ConsoleWriteAlways(NumberToText(byte) + " ");
  job.FeedbackText += static_cast<char>(byte);
  if (job.FeedbackText.size() <= FeedbackLimit) return true;
  ConsoleWriteLine("{FEEDBACK}");
  std::string shown = job.FeedbackText;
  std::replace(shown.begin(), shown.end(), '\x1A', '!');
  std::replace(shown.begin(), shown.end(), '\r', '!');
  LogEvent("feedback error [" + CleanLogText(shown) + "]");
  return false;
}

void ReadOrStop(int fd, uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ConsoleWriteLine("Disk Read Error??");
      Terminate(Errorlevel::DiskError);
    }
    done += static_cast<std::size_t>(n);
  }
}

// The page's banner record, read from where the previous one ended.
void SendBanner() {
  SendState& job = TheSend();
  auto& buffer = TheRun().call.PageBuffer;
  BannerRecordHeadBytes head{};
  job.PageBannerOffset = ::lseek(job.BannerFd, 0, SEEK_CUR);
  ReadOrStop(job.BannerFd, head.data(), head.size());
  off_t position = ::lseek(job.BannerFd, 0, SEEK_CUR);
  // The records were checked when the banners were prepared.
  const uint32_t end = DecodeBannerRecordHead(head).end;
  while (position >= 0 && static_cast<uint32_t>(position) < end && !job.GiveUp) {
    std::size_t count = std::min<std::size_t>(buffer.size(), end - static_cast<uint32_t>(position));
    ReadOrStop(job.BannerFd, buffer.data(), count);
    position += static_cast<off_t>(count);
    SendPageBlock(buffer.data(), count);
  }
}

// The panel after each block of page data.
void ShowPageProgress(uint32_t pageSize) {
  SendState& job = TheSend();
  CallState& call = TheRun().call;
  double now = ClockSeconds();
  if (now == call.PageStartTime) call.PageStartTime -= 1;
  double seconds = now - call.PageStartTime;
  if (seconds <= 0) seconds += 86400;  // the page began before midnight
  call.CpsText = CutTo(NumberToText(static_cast<int64_t>(call.PageBytes / seconds)), 5);
  ShowField(SessionField::PageRate, ColourText, BlankPad(call.CpsText + " cps", 9));
  int filled = pageSize > 0 ? static_cast<int>(static_cast<uint64_t>(call.PageBytes) * ProgressWidth / pageSize) : 0;
  filled = std::clamp(filled, 0, ProgressWidth);
  WriteAt(3, ScreenRowOfCursor(), ColourText,
          RepeatChar('\xDB', filled) + RepeatChar('\xB1', ProgressWidth - filled));
  ShowField(SessionField::PageSize, ColourText, NumberToText(call.PageBytes) + "/" + NumberToText(pageSize));
  ShowField(SessionField::BinarySize, ColourText,
          NumberToText(job.BytePosition) + "/" + NumberToText(job.DocumentEnd));
  ShowField(SessionField::PageLines, ColourText, BlankPad(NumberToText(call.scan.PageLines) + " lct", 9));
  ShowField(SessionField::TotalLines, ColourText, BlankPad(NumberToText(call.scan.TotalLines) + " lct", 9));
}

// The byte in which the EOL before the first coded line ends: the last of
// the EOLs that come before the first data bit; count when there is none.
std::size_t FirstLineEol(const uint8_t* bytes, std::size_t count, bool twoDim) {
  EolScanner probe;
  std::size_t found = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (probe.ScanEolBits(bytes[i], twoDim)) found = i;
    if (found < count && probe.ConsecutiveEols == 0) break;  // a data bit followed
  }
  return found;
}

}  // namespace

bool LastPage() {
  const SendState& job = TheSend();
  return job.PageEnd[job.PageCounter] == job.DocumentEnd;
}

void BeginPage() {
  SendState& job = TheSend();
  ShowPhase(5);
  ShowField(SessionField::PageNumber, ColourText,
          NumberToText(job.PageCounter) + "/" + NumberToText(job.HeaderPageCount));
  ShowField(SessionField::PageSize, ColourText, RepeatChar(' ', 25));
  job.BytePosition = job.PageStart[job.PageCounter];
  if (!SeekFax(job.BytePosition)) IoFailure(job.FileName, errno, false);
  LogEvent("Page boundries [" + NumberToText(job.PageStart[job.PageCounter]) + ".." +
           NumberToText(job.PageEnd[job.PageCounter]) + "]");
}

void SendPageBlock(const uint8_t* buffer, std::size_t count) {
  SendState& job = TheSend();
  const bool class1 = TheRun().config.Class1;
  const uint16_t minLineBytes = TheRun().call.fax.MinLineBytes;
  std::size_t index = 0;
  // The byte that waits behind zero fill has been scanned already.
  bool scanned = false;
  while (index < count) {
    uint8_t received;
    if (PortReceive(received) && !TakeModemByte(received)) {
      job.GiveUp = true;
      return;
    }
    if (AheadOfModem()) {
      PortWaitForInput(PaceMs);
      continue;
    }
    ++job.PaceBytes;
    if (job.LineFill) {
      PortSend(static_cast<uint8_t>(0));
      if (++job.LineBytes >= minLineBytes) {
        job.LineFill = false;
        job.LineBytes = 0;
      }
      continue;
    }
    const uint8_t byte = buffer[index];
    if (!scanned && ScanEolBits(byte)) {
      if (class1 && job.LineBytes < minLineBytes) {
        job.LineFill = true;
        scanned = true;
        --job.PaceBytes;  // nothing sent on this pass
        continue;
      }
      job.LineBytes = 0;
    }
    scanned = false;
    ++index;
    ++job.LineBytes;
    PortSend(byte);
    if (byte == Dle) PortSend(byte);
  }
  PortFlush();
}

void SendPage() {
  Run& run = TheRun();
  SendState& job = TheSend();
  CallState& call = run.call;
  SerialPort& port = CurrentPort();
  const bool twoDim = call.fax.ImageFlags & ImageTwoDim;
  job.GiveUp = false;
  call.PageBytes = 0;
  port.TransferMode = true;
  ConsoleWrite(RepeatChar('\xB1', ProgressWidth));
  call.PageStartTime = ClockSeconds();
  job.PaceStart = call.PageStartTime;
  job.PaceBytes = 0;
  call.scan.ZeroRun = 0;
  call.scan.TagPending = false;
  call.scan.PageLines = 0;
  job.LineBytes = 0;
  job.LineFill = false;

  auto& buffer = call.PageBuffer;
  // Every class gets the preamble: a page starts with an EOL, and without
  // it a Class 2 modem's receiver drops the banner's first line.
  {
    std::fill_n(buffer.begin(), PreambleZeros, 0);
    buffer[PreambleZeros] = twoDim ? 0xC0 : 0x80;
    SendPageBlock(buffer.data(), PreambleZeros + 1);
    if (job.GiveUp) return;
    call.scan.PageLines = 0;
    job.LineBytes = 0;
    // The preamble's EOL is no scan line of the page.
    if (call.scan.TotalLines > 0) --call.scan.TotalLines;
  }
  if (run.config.Banners) {
    SendBanner();
    if (job.GiveUp) return;
  }

  const uint32_t pageStart = job.PageStart[job.PageCounter];
  const uint32_t pageEnd = job.PageEnd[job.PageCounter];
  const uint32_t pageSize = pageEnd > pageStart ? pageEnd - pageStart : 0;
  bool firstBlock = true;
  while (job.BytePosition < pageEnd) {
    std::size_t count = std::min<std::size_t>(buffer.size(), pageEnd - job.BytePosition);
    ReadOrStop(job.FaxFd, buffer.data(), count);
    job.BytePosition += static_cast<uint32_t>(count);
    call.PageBytes += static_cast<uint32_t>(count);
    // The last line may end inside its byte: the bits after it are the
    // start of the file's RTC, which the trailer replaces.
    if (job.BytePosition == pageEnd && count > 0) buffer[count - 1] &= job.PageEndMask[job.PageCounter];
    if (firstBlock) {
      // Whatever precedes the EOL in front of the page's first line goes
      // out as fill (EOLs left over from the previous page's end among it),
      // so the blank line sent in front is ended by that EOL.
      std::size_t first = FirstLineEol(buffer.data(), count, twoDim);
      std::fill_n(buffer.begin(), first, 0);
      PortSend(std::string_view(reinterpret_cast<const char*>(BlankLineCode.data()), BlankLineCode.size()));
      PortFlush();
      firstBlock = false;
    }
    SendPageBlock(buffer.data(), count);
    if (job.GiveUp) return;
    if (KeyWaiting()) UserEscapeKey();
    ShowPageProgress(pageSize);
  }
  PortSend(std::string_view(reinterpret_cast<const char*>(PageTrailer.data()), PageTrailer.size()));
  PortSend(Dle);
  if (run.config.Class20 && !run.config.Class1)
    PortSend(LastPage() ? Class20LastPage : Class20MorePages);
  else
    PortSend(Etx);
  PortFlush();
  job.PaceBytes += static_cast<uint32_t>(PageTrailer.size() + BlankLineCode.size() + 2);
  WaitForDataToLeave();
  port.TransferMode = false;
  ShowPhase(7);
  ConsoleWriteLine("");
  LogEvent("[Page " + NumberToText(job.PageCounter) + "] size [" + NumberToText(call.PageBytes) + "]  cps [" +
           call.CpsText + "]");
}
