/*
 * Receives fax page data from the serial port into a fixed page buffer and appends it to a
 * temporary file with a QFX or ZFAX header. CreateFaxFile makes the file and writes the first
 * header. For each page, ResetPageData and then ReceivePageData read until DLE ETX, a ZyXEL RTC,
 * idle time-out or lost carrier. UpdateFaxFileAfterPage then rewrites the header with the page
 * count and the QFX page table. Bytes are bit-reversed into file order unless NoBitReverse is set,
 * and scanned for EOLs to find the page's RTC. Bytes after the RTC are only counted.
 * WritePageBlock appends the buffer and refreshes the on-screen byte, cps and line figures.
 */
#include "page_receive.h"

#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "console.h"
#include "exits.h"
#include "keys.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "strings.h"

namespace {

// Column 55 holds the page and file byte counts (rows 8 and 9). Column 70 holds cps and line
// counts (rows 7 to 9), each padded to nine characters.
constexpr int FieldColumn = 55;
constexpr int FigureColumn = 70;
constexpr int FigureWidth = 9;
constexpr int PageSizeRow = 8, BinarySizeRow = 9;
constexpr int CpsRow = 7, PageLinesRow = 8, TotalLinesRow = 9;
constexpr int BinarySizeWidth = 10;
// The spinner turns once per 512 stored bytes.
constexpr std::size_t SpinnerEvery = 512;
// EOLs that make up an RTC. CompleteRtc pads a page up to this many.
constexpr uint8_t RtcEolCount = 6;

CallState& Call() { return TheRun().call; }

// Seconds from then to now on ClockSeconds, across midnight.
double SecondsSince(double then) {
  // Example: then 86390, now 10 gives -86380, plus 86400 = 20 seconds.
  double d = ClockSeconds() - then;
  return d < 0 ? d + 86400 : d;
}

[[noreturn]] void DiskWriteError() {
  ConsoleWriteLine("Disk Write Error??");
  Terminate(0);
}

// A failed write goes to IoFailure with the temp file's path. A short write ends the run through
// DiskWriteError.
void CheckWrite(const WriteResult& result) {
  if (result.kind == WriteResult::Failed) IoFailure(Call().TempFaxFile.Path(), result.error, true);
  if (result.kind == WriteResult::Short) DiskWriteError();
}

// A data byte: stored (in file bit order) until the page's RTC is complete,
// counted after it.
void TakeDataByte(uint8_t byte) {
  CallState& call = Call();
  // ExtraBytes stays 0 until the RTC is seen. The byte that completes the RTC is still stored and
  // also becomes the first extra byte.
  if (call.ExtraBytes == 0) {
    uint8_t stored = call.NoBitReverse ? byte : ReverseBits(byte);
    call.PageBuffer[call.BufferCount++] = stored;
    ScanEolBits(stored);
    if (call.BufferCount % SpinnerEvery == 0) Spinner();
    // A full buffer goes to the file and PageBytes grows by its size. A waiting key is handled
    // once per block.
    if (call.BufferCount == PageBufferSize) {
      CurrentPort().DataMode = false;
      call.PageBytes += PageBufferSize;
      WriteAt(FieldColumn, PageSizeRow, ColourText, FitWidth(NumberToText(call.PageBytes), 7));
      WritePageBlock(true);
      call.BufferCount = 0;
      if (KeyWaiting()) UserEscapeKey();
    }
  }
  // Held at its top: a count that wrapped to 0 would start storing again.
  if (call.scan.RtcSeen && call.ExtraBytes < UINT16_MAX) ++call.ExtraBytes;
}

// Drops what the modem still sends after a ZyXEL page until the line has
// been quiet for the settle time.
void SettleZyxelLine() {
  // quietSince is reset by every byte received, so the wait ends only after ZyxelSettleSeconds
  // with no byte at all.
  ConsoleWriteLine("\rWaiting for line to settle.");
  double quietSince = ClockSeconds();
  while (SecondsSince(quietSince) < ZyxelSettleSeconds) {
    GiveTimeSlice();
    if (KeyWaiting()) UserEscapeKey();
    uint8_t byte;
    while (PortReceive(byte)) quietSince = ClockSeconds();
  }
}

enum class PageEnd { DleEtx, ZyxelRtc, Timeout, CarrierLost };

// Reads the port until the page ends.
PageEnd ReadPageBytes() {
  // IdlePolls is set to zero on each byte read here. Once it passes PageIdlePollLimit, the page
  // ends as Timeout.
  Run& run = TheRun();
  CallState& call = run.call;
  SerialPort& port = CurrentPort();
  const bool zyxel = run.config.ZyxelMode;
  int escCount = 0;
  bool dlePending = false;  // a DLE waits for the byte that says what it means
  // The line feed that ends the modem's "CONNECT" (or ZyXEL "/S") line is
  // not page data.
  bool connectLineEnd = call.BufferCount == 0;
  for (;;) {
    GiveTimeSlice();
    if (port.IdlePolls > PageIdlePollLimit) {
      port.DataMode = false;
      ConsoleWriteAlways("\x07UHOH!!");
      LogEvent("fax image timeout");
      call.SessionDone = true;
      return PageEnd::Timeout;
    }
    if (KeyWaiting()) ConfirmAbortKey(escCount);
    // Carrier is checked only in ZyXEL mode.
    if (zyxel && !PortCarrier()) {
      ConsoleWriteLine("Carrier has been lost, aborting...");
      LogEvent("loss of fax carrier");
      call.SessionDone = true;
      ShowPhase(8);
      return PageEnd::CarrierLost;
    }
    uint8_t byte;
    while (PortReceive(byte)) {
      port.DataMode = true;
      port.IdlePolls = 0;
      if (connectLineEnd) {
        connectLineEnd = false;
        if (byte == '\n') continue;
      }
      // ZyXEL data has no DLE handling here. The page ends on the byte that completes the RTC.
      if (zyxel) {
        TakeDataByte(byte);
        if (call.scan.RtcSeen) {
          SettleZyxelLine();
          return PageEnd::ZyxelRtc;
        }
        continue;
      }
      // DLE DLE stores one DLE and DLE ETX ends the page. With ExarDle, any other pair stores both
      // bytes. Without it, both bytes are dropped and logged.
      if (!dlePending) {
        if (byte == Dle)
          dlePending = true;
        else
          TakeDataByte(byte);
        continue;
      }
      dlePending = false;
      if (byte == Dle) {
        TakeDataByte(Dle);
      } else if (byte == Etx) {
        return PageEnd::DleEtx;
      } else if (run.config.ExarDle) {
        TakeDataByte(Dle);
        TakeDataByte(byte);
      } else {
        ConsoleWriteLine("DLE/error -> {" + NumberToText(byte) + "}");
        LogEvent("unknown dle escape sequence [" + NumberToText(byte) + "]");
      }
    }
  }
}

// Appends the EOLs a page lacks to make its RTC whole.
void CompleteRtc() {
  // The caller has already written the buffer out, so the buffer is reused for padding. Example:
  // ConsecutiveEols 4 adds two EOLs, which is four bytes.
  CallState& call = Call();
  SetColour(ColourWarning);
  ConsoleWriteLine("WARNING: RTC not detected at end of page");
  SetColour(ColourText);
  LogEvent("no rtc at end of page; ceol=" + NumberToText(call.scan.ConsecutiveEols));
  call.BufferCount = 0;
  for (int i = call.scan.ConsecutiveEols; i < RtcEolCount; ++i) {
    // Fifteen zeros and a one in file bit order: an EOL with fill bits.
    call.PageBuffer[call.BufferCount++] = 0x00;
    call.PageBuffer[call.BufferCount++] = 0x80;
  }
  // Written with counting, so the padding is in FileSize.
  WritePageBlock(true);
  call.scan.ConsecutiveEols = 0;
}

// Encodes the header of the file's format into the caller's array and returns a span over it. The
// span is valid only while those arrays live, so each caller declares both locally.
std::span<const uint8_t> HeaderBytes(std::array<uint8_t, QfxHeaderSize>& qfx, ZfaxHeaderBytes& zfax) {
  CallState& call = Call();
  if (call.FileFormat == FaxFormat::Qfx) {
    qfx = EncodeQfxHeader(call.qfxHeader);
    return qfx;
  }
  zfax = EncodeZfaxHeader(call.zfaxHeader);
  return zfax;
}

// Writes the header of the file's format at its start, counted like page data.
void WriteFirstHeader() {
  CallState& call = Call();
  QfxHeaderBytes qfx;
  ZfaxHeaderBytes zfax;
  std::span<const uint8_t> bytes = HeaderBytes(qfx, zfax);
  // The header goes through PageBuffer and WritePageBlock, so it is added to FileSize.
  std::copy(bytes.begin(), bytes.end(), call.PageBuffer.begin());
  call.BufferCount = static_cast<uint16_t>(bytes.size());
  WritePageBlock(true);
  call.BufferCount = 0;
}

}  // namespace

// Swaps nibbles, then bit pairs, then single bits. Example: 0x01 becomes 0x10, then 0x40, then
// 0x80.
uint8_t ReverseBits(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// The scanner is told whether the page is two-dimensional. Phase 7 is shown only on the byte where
// RtcSeen first turns true.
bool ScanEolBits(uint8_t byte) {
  CallState& call = Call();
  bool rtcBefore = call.scan.RtcSeen;
  bool ended = call.scan.ScanEolBits(byte, call.fax.ImageFlags & ImageTwoDim);
  if (call.scan.RtcSeen && !rtcBefore) ShowPhase(7);
  return ended;
}

void Spinner() {
  static constexpr char Marks[] = {'-', '\\', '|', '/'};
  CallState& call = Call();
  // The backspace after each mark lets the next mark overwrite it.
  ConsoleWrite(std::string(1, Marks[call.SpinnerPosition]) + "\b");
  call.SpinnerPosition = static_cast<uint8_t>((call.SpinnerPosition + 1) % 4);
}

void ResetPageData() {
  Run& run = TheRun();
  CallState& call = run.call;
  call.scan.StartPage();
  call.ExtraBytes = 0;
  call.BufferCount = 0;
  call.PageBytes = 0;
  const Config& config = run.config;
  // Class 2, and Class 2.0 with UsrFirmware, are reversed. Class 1, ZyXEL and other Class 2.0 data
  // is stored as received.
  call.NoBitReverse = config.Class1 || config.ZyxelMode || (config.Class20 && !config.UsrFirmware);
  // The Exar notice is given only before the first page.
  if (call.PagesReceived == 0 && config.ExarDle) {
    LogEvent("exar modem");
    ConsoleWriteLine("Exar DLE processing mode.");
  }
}

void ReceivePageData() {
  CallState& call = Call();
  PageEnd end = ReadPageBytes();
  CurrentPort().DataMode = false;
  // The last partial block is added before the log line, so the logged size is the whole page.
  call.PageBytes += call.BufferCount;
  if (end == PageEnd::DleEtx) {
    if (call.scan.PageLines == 0) LogEvent("zero scan lines");
    LogEvent("page [#" + NumberToText(call.PagesReceived) + "]  size [" + NumberToText(call.PageBytes) +
             "]  cps [" + call.CpsText + "]  lines [" + NumberToText(call.scan.PageLines) + "]");
  }
  // A page cut short by silence or lost carrier keeps what arrived and is
  // completed like any page without RTC, so the file stays whole.
  WritePageBlock(true);
  call.BufferCount = 0;
  // The time-out's "UHOH!!" keeps its line; otherwise the spinner's goes.
  if (end == PageEnd::Timeout)
    ConsoleWriteLineAlways("");
  else
    ConsoleWrite("\r");
  if (!call.scan.RtcSeen) CompleteRtc();
  if (call.ExtraBytes > 0) {
    // The byte that completed the RTC counted as extra, so it is taken off. For example, three
    // bytes after it give a count of 4, and 3 is logged.
    --call.ExtraBytes;
    LogEvent("extra bytes [" + NumberToText(call.ExtraBytes) + "]");
    if (call.ExtraBytes > 255) ConsoleWriteLine("NOTICE: TruncatedByte=" + NumberToText(call.ExtraBytes));
  }
  call.BufferCount = 0;
  // Phase 7 is shown whether or not the RTC was found in the data.
  ShowPhase(7);
}

void WritePageBlock(bool count) {
  CallState& call = Call();
  UpdateElapsed();
  if (count) {
    // The cps figure uses PageBytes, which callers advance before this call. It is skipped while
    // PageStartTime is 0 or no time has passed.
    call.FileSize += call.BufferCount;
    double seconds = call.PageStartTime != 0 ? SecondsSince(call.PageStartTime) : 0;
    if (seconds > 0) {
      call.CpsText = CutTo(NumberToText(static_cast<int64_t>(call.PageBytes / seconds)), 5);
      WriteAt(FigureColumn, CpsRow, ColourText, BlankPad(call.CpsText + " cps", FigureWidth));
      WriteAt(FigureColumn, PageLinesRow, ColourText, BlankPad(NumberToText(call.scan.PageLines) + " lct", FigureWidth));
      WriteAt(FigureColumn, TotalLinesRow, ColourText,
              BlankPad(NumberToText(call.scan.TotalLines) + " lct", FigureWidth));
    }
  }
  WriteAt(FieldColumn, BinarySizeRow, ColourText, FitWidth(NumberToText(call.FileSize), BinarySizeWidth));
  // The file-size field is refreshed even when there is nothing to append.
  if (call.BufferCount == 0) return;
  CheckWrite(call.TempFaxFile.Append(std::span<const uint8_t>(call.PageBuffer.data(), call.BufferCount)));
}

std::string TempFaxFileName() {
  const Config& config = TheRun().config;
  // NodeId "3" gives "TARNO3.$$$" in FaxDir.
  return JoinPath(config.FaxDir, "TARNO" + config.NodeId + ".$$$");
}

void CreateFaxFile() {
  Run& run = TheRun();
  CallState& call = run.call;
  // A zero start time keeps cps figures off the screen while the header is written.
  call.PageStartTime = 0;
  std::string name = TempFaxFileName();
  // A file that cannot be made shows and logs its error number, then ends the run.
  if (int error = call.TempFaxFile.Create(name)) {
    std::string message = "error [" + NumberToText(error) + "] making temp file [" + name + "]";
    ConsoleWriteLine(message);
    LogEvent(message);
    Terminate(0);
  }
  // FaxType 'Q' gives QFX, and any other value gives ZFAX.
  call.FileFormat = run.config.FaxType == 'Q' ? FaxFormat::Qfx : FaxFormat::Zfax;
  call.qfxHeader = QfxHeader{};
  call.qfxHeader.resolution = call.fax.QfxResolution;
  call.zfaxHeader = ZfaxHeader{};
  call.zfaxHeader.pageWidth = call.fax.PageWidth;
  call.zfaxHeader.pageCount = 1;
  call.zfaxHeader.flags = call.fax.ImageFlags;
  call.FileSize = 0;
  call.scan.TotalLines = 0;
  WriteFirstHeader();
}

void UpdateFaxFileAfterPage() {
  CallState& call = Call();
  uint16_t pages = call.PagesReceived;
  call.zfaxHeader.pageCount = pages;
  call.zfaxHeader.pageWidth = call.fax.PageWidth;
  call.zfaxHeader.flags = call.fax.ImageFlags;
  // The resolution of a Class 1 call is known only after the file was made.
  call.qfxHeader.resolution = call.fax.QfxResolution;
  // The file's length after the page is what QfxRecordPage stores for it. A negative length is an
  // I/O failure reported with errno.
  int64_t length = call.TempFaxFile.Length();
  if (length < 0) IoFailure(call.TempFaxFile.Path(), errno, false);
  bool indexed = QfxRecordPage(call.qfxHeader, pages, call.scan.PageLines, call.scan.TotalLines,
                               static_cast<uint32_t>(length));
  // Later pages are stored and counted all the same; only the table cannot
  // point at them.
  if (!indexed && call.FileFormat == FaxFormat::Qfx && pages == QfxMaxIndexedPages + 1)
    LogEvent("qfx page table full [" + NumberToText(QfxMaxIndexedPages) + "]");
  QfxHeaderBytes qfx;
  ZfaxHeaderBytes zfax;
  // The header of the current format is rewritten at the start of the file.
  CheckWrite(call.TempFaxFile.RewriteHeader(HeaderBytes(qfx, zfax)));
}

void MatchFaxFileToType() {
  Run& run = TheRun();
  CallState& call = run.call;
  // Acts only on an open QFX file when the configured type is 'Z'.
  if (!call.TempFaxFile.IsOpen() || call.FileFormat != FaxFormat::Qfx || run.config.FaxType != 'Z') return;
  // Only a file holding nothing but its QFX header, with no page yet, is switched over.
  if (call.TempFaxFile.Length() != static_cast<int64_t>(QfxHeaderSize)) return;
  if (int error = call.TempFaxFile.Truncate(0)) IoFailure(call.TempFaxFile.Path(), error, true);
  call.FileFormat = FaxFormat::Zfax;
  call.zfaxHeader.pageWidth = call.fax.PageWidth;
  call.zfaxHeader.flags = call.fax.ImageFlags;
  call.FileSize = 0;
  WriteFirstHeader();
}

// Returns Close's result to the caller.
int CloseFaxFile() { return Call().TempFaxFile.Close(); }

void DeleteFaxFile() {
  CallState& call = Call();
  call.TempFaxFile.Close();
  // The unlink result is not checked, and an empty path skips it.
  if (!call.TempFaxFile.Path().empty()) ::unlink(call.TempFaxFile.Path().c_str());
}
