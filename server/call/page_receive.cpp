#include "page_receive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "errorlevels.h"
#include "page_repair.h"

#include "clock.h"
#include "completion.h"
#include "console.h"
#include "exits.h"
#include "keys.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr int FigureWidth = 9;
constexpr int BinarySizeWidth = 10;
constexpr std::size_t SpinnerEvery = 512;

CallState& Call() { return TheRun().call; }

// Seconds from then to now on ClockSeconds, across midnight.
double SecondsSince(double then) {
  double d = ClockSeconds() - then;
  return d < 0 ? d + 86400 : d;
}

// The disk is full: the log says so, and the run ends keeping what arrived.
[[noreturn]] void DiskWriteError(int error) {
  ConsoleWriteLine("Disk Write Error??");
  LogEvent("disk write error [" + Call().TempFaxFile.Path() + "] [" + std::strerror(error ? error : ENOSPC) + "]");
  Terminate(Errorlevel::DiskError);
}

void CheckWrite(const WriteResult& result) {
  if (result.kind == WriteResult::Failed) IoFailure(Call().TempFaxFile.Path(), result.error, true);
  if (result.kind == WriteResult::Short) DiskWriteError(result.error);
}

// The page buffer is full: its bytes go to the file and the page size is
// shown; a key waiting now is looked at.
void StoreFullPageBuffer() {
  CallState& call = Call();
  CurrentPort().DataMode = false;
  call.PageBytes += PageBufferSize;
  ShowField(SessionField::PageSize, ColourText, FitWidth(NumberToText(call.PageBytes), 7));
  WritePageBlock(true);
  call.BufferCount = 0;
  if (KeyWaiting()) UserEscapeKey();
}

// A data byte: stored (in file bit order) until the page's RTC is complete,
// counted after it.
void TakeDataByte(uint8_t byte) {
  CallState& call = Call();
  if (call.ExtraBytes == 0) {
    uint8_t stored = call.NoBitReverse ? byte : ReverseBits(byte);
    call.PageBuffer[call.BufferCount++] = stored;
    ScanEolBits(stored);
    if ((call.PageBytes + call.BufferCount) % SpinnerEvery == 0) Spinner();
    if (call.BufferCount == PageBufferSize) StoreFullPageBuffer();
  }
  // Held at its top: a count that wrapped to 0 would start storing again.
  if (call.scan.RtcSeen && call.ExtraBytes < UINT16_MAX) ++call.ExtraBytes;
}

constexpr std::array<uint8_t, 256> MakeReversal() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int v = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) v |= 0x80 >> i;
    table[b] = static_cast<uint8_t>(v);
  }
  return table;
}

constexpr std::array<uint8_t, 256> MakeIdentity() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b);
  return table;
}

constexpr std::array<uint8_t, 256> Reversal = MakeReversal();
constexpr std::array<uint8_t, 256> Identity = MakeIdentity();

// TakeDataByte for a run of data bytes with no DLE among them, a stretch at
// a time: up to the next spinner mark, the end of the page buffer or the
// byte that completes the RTC, the bytes are stored and scanned in locals.
void TakeDataBytes(const uint8_t* bytes, std::size_t count) {
  CallState& call = Call();
  const bool twoDim = call.fax.ImageFlags & ImageTwoDim;
  const uint8_t* const order = (call.NoBitReverse ? Identity : Reversal).data();
  while (count > 0) {
    if (call.ExtraBytes != 0) {
      // The page's RTC is complete: what follows is only counted.
      call.ExtraBytes = static_cast<uint16_t>(std::min<std::size_t>(UINT16_MAX, call.ExtraBytes + count));
      return;
    }
    if (call.scan.RtcSeen) {
      TakeDataByte(*bytes++);
      --count;
      continue;
    }
    std::size_t filled = call.PageBytes + call.BufferCount;
    std::size_t stretch = std::min({count, PageBufferSize - call.BufferCount, SpinnerEvery - filled % SpinnerEvery});
    uint8_t* const out = call.PageBuffer.data() + call.BufferCount;
    std::size_t i = 0;
    bool rtc = false;
    while (i < stretch && !rtc) {
      bool ended;
      i += call.scan.CopyToEol(bytes + i, out + i, order, stretch - i, twoDim, ended);
      rtc = ended && call.scan.RtcSeen;
    }
    call.BufferCount = static_cast<uint16_t>(call.BufferCount + i);
    bytes += i;
    count -= i;
    if (rtc) ShowPhase(7);
    if ((call.PageBytes + call.BufferCount) % SpinnerEvery == 0) Spinner();
    if (call.BufferCount == PageBufferSize) StoreFullPageBuffer();
    if (rtc) call.ExtraBytes = 1;
  }
}

// Drops what the modem still sends after a ZyXEL page until the line has
// been quiet for the settle time, or the settle limit has passed.
void SettleZyxelLine() {
  ConsoleWriteLine("\rWaiting for line to settle.");
  const double started = ClockSeconds();
  double quietSince = started;
  while (SecondsSince(quietSince) < ZyxelSettleSeconds && SecondsSince(started) < ZyxelSettleLimitSeconds) {
    GiveTimeSlice();
    if (KeyWaiting()) UserEscapeKey();
    uint8_t byte;
    while (PortReceive(byte)) quietSince = ClockSeconds();
  }
}

enum class PageEnd { DleEtx, ZyxelRtc, Timeout, CarrierLost };

// Reads the port until the page ends.
PageEnd ReadPageBytes() {
  Run& run = TheRun();
  CallState& call = run.call;
  SerialPort& port = CurrentPort();
  const bool zyxel = run.config.ZyxelMode;
  int escCount = 0;
  bool dlePending = false;  // a DLE waits for the byte that says what it means
  // The line feed that ends the modem's "CONNECT" (or ZyXEL "/S") line is
  // not page data.
  bool connectLineEnd = call.BufferCount == 0;
  // Silence counts from the connection on: a modem that says "CONNECT" (or
  // a numeric "1") and sends nothing ends the page like one that stops.
  port.DataMode = true;
  port.IdlePolls = 0;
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
    if (zyxel && !PortCarrier()) {
      ConsoleWriteLine("Carrier has been lost, aborting...");
      LogEvent("loss of fax carrier");
      call.SessionDone = true;
      ShowPhase(8);
      return PageEnd::CarrierLost;
    }
    // Page data a block at a time: runs without a DLE go to TakeDataBytes
    // whole; DLE pairs and ZyXEL pages go byte by byte.
    for (std::span<const uint8_t> block; !zyxel && !(block = PortReceived()).empty();) {
      port.DataMode = true;
      port.IdlePolls = 0;
      std::size_t at = 0;
      if (connectLineEnd) {
        connectLineEnd = false;
        if (block[0] == '\n') at = 1;
      }
      if (dlePending && at < block.size()) {
        dlePending = false;
        uint8_t byte = block[at++];
        if (byte == Dle) {
          TakeDataByte(Dle);
        } else if (byte == Etx) {
          PortSkip(at);
          return PageEnd::DleEtx;
        } else if (run.config.ExarDle) {
          TakeDataByte(Dle);
          TakeDataByte(byte);
        } else {
          ConsoleWriteLine("DLE/error -> {" + NumberToText(byte) + "}");
          LogEvent("unknown dle escape sequence [" + NumberToText(byte) + "]");
        }
      }
      const uint8_t* rest = block.data() + at;
      std::size_t left = block.size() - at;
      auto dle = static_cast<const uint8_t*>(std::memchr(rest, Dle, left));
      std::size_t plain = dle ? static_cast<std::size_t>(dle - rest) : left;
      TakeDataBytes(rest, plain);
      at += plain;
      if (dle) {
        dlePending = true;
        ++at;
      }
      PortSkip(at);
      // A page block written on the way paused the idle count; the line's
      // silence from now on counts again.
      port.DataMode = true;
    }
    uint8_t byte;
    while (zyxel && PortReceive(byte)) {
      port.DataMode = true;
      port.IdlePolls = 0;
      if (connectLineEnd) {
        connectLineEnd = false;
        if (byte == '\n') continue;
      }
      TakeDataByte(byte);
      if (call.scan.RtcSeen) {
        SettleZyxelLine();
        return PageEnd::ZyxelRtc;
      }
    }
    // Whenever the line pauses, what arrived goes to the file: a run that
    // is killed then still leaves it there.
    if (call.BufferCount > 0 && !call.scan.RtcSeen) {
      call.PageBytes += call.BufferCount;
      WritePageBlock(true);
      call.BufferCount = 0;
    }
  }
}

// The image flags the file's header gives: the resolution of the call, and
// the coding its pages are stored in.
uint16_t FileImageFlags() {
  CallState& call = Call();
  return static_cast<uint16_t>((call.fax.ImageFlags & ImageFine) | (call.FileTwoDim ? ImageTwoDim : 0));
}

// Gives the one-dimensional data from offset on the tag bits of
// two-dimensional coding; false when the file could not be rewritten.
bool TagStoredLines(uint64_t offset, bool fatal) {
  CallState& call = Call();
  int error = 0;
  std::vector<uint8_t> data = call.TempFaxFile.ReadFrom(offset, error);
  if (error != 0) {
    if (fatal) IoFailure(call.TempFaxFile.Path(), error, false);
    return false;
  }
  WriteResult result = call.TempFaxFile.WriteAt(TagOneDimensionalEols(data), offset);
  if (fatal) CheckWrite(result);
  int64_t length = call.TempFaxFile.Length();
  if (length > 0) call.FileSize = static_cast<uint32_t>(length);
  return result.kind == WriteResult::Ok;
}

// A one-dimensional page in a file of two-dimensional pages (a document
// after an EOM) is stored the way the file says.
void MatchPageToFileCoding(bool fatal) {
  CallState& call = Call();
  if (call.FileTwoDim && !(call.fax.ImageFlags & ImageTwoDim)) TagStoredLines(call.PageStartOffset, fatal);
}

// Cuts the page under way back to its last whole coded line and closes it
// with an RTC, so that what is kept decodes: a line cut short, or a modem's
// result text taken for data, would not. A page without a whole line of
// image data is taken out of the file and not counted. On a full disk the
// RTC takes the place of the last lines when it cannot follow them.
bool CloseCutPage() {
  CallState& call = Call();
  FaxFile& file = call.TempFaxFile;
  const bool twoDim = call.fax.ImageFlags & ImageTwoDim;
  int error = 0;
  std::vector<uint8_t> page = file.ReadFrom(call.PageStartOffset, error);
  LineCut cut = LastWholeLine(page, twoDim);
  bool kept = false;
  std::vector<uint8_t> tail;
  if (cut.found && error == 0) {
    tail = RepairedTail(page, cut, twoDim);
    kept = file.WriteAt(tail, call.PageStartOffset + cut.length - 1).kind == WriteResult::Ok;
    if (!kept) {
      constexpr std::size_t LongestRtc = 12;
      cut = LastWholeLine(page, twoDim, page.size() > LongestRtc ? page.size() - LongestRtc : 0);
      if (cut.found) {
        tail = RepairedTail(page, cut, twoDim);
        kept = file.WriteAt(tail, call.PageStartOffset + cut.length - 1).kind == WriteResult::Ok;
      }
    }
  }
  uint64_t end = kept ? call.PageStartOffset + cut.length - 1 + tail.size() : call.PageStartOffset;
  file.Truncate(end);
  call.FileSize = static_cast<uint32_t>(end);
  call.scan.TotalLines -= call.scan.PageLines;
  call.scan.StartPage();
  if (!kept) {
    ConsoleWriteLine("Page without image data.");
    LogEvent("page [#" + NumberToText(call.PagesReceived) + "] without image data");
    --call.PagesReceived;
    return false;
  }
  // The lines kept, counted as the scanner counts every page.
  for (std::size_t i = 0; i + 1 < cut.length; ++i) call.scan.ScanEolBits(page[i], twoDim);
  for (uint8_t byte : tail) call.scan.ScanEolBits(byte, twoDim);
  LogEvent("page [#" + NumberToText(call.PagesReceived) + "] cut to whole lines  lines [" +
           NumberToText(call.scan.PageLines) + "]");
  return true;
}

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
  std::copy(bytes.begin(), bytes.end(), call.PageBuffer.begin());
  call.BufferCount = static_cast<uint16_t>(bytes.size());
  WritePageBlock(true);
  call.BufferCount = 0;
}

// A temporary file that a killed run left behind holds pages no one else
// has: they are kept under a BAD name before the file is made anew. Its
// complete pages stay as they are; an unfinished last page is cut back to
// its whole lines; the header is made to count them all.
void KeepLeftoverFaxFile(const std::string& path) {
  FaxFile file;
  if (file.Open(path) != 0) return;
  int error = 0;
  std::vector<uint8_t> bytes = file.ReadFrom(0, error);
  FaxFileHeader header;
  if (error != 0 || ReadFaxFileHeader(bytes, header) != HeaderStatus::Ok || bytes.size() <= header.headerSize) return;
  const bool twoDim = header.format == FaxFormat::Zfax && (header.imageFlags & ZfaxTwoDimensional);
  std::span<const uint8_t> data = std::span<const uint8_t>(bytes).subspan(header.headerSize);
  std::vector<std::size_t> ends = PageEnds(data, twoDim);
  std::size_t done = ends.empty() ? 0 : ends.back();
  std::span<const uint8_t> rest = data.subspan(done);
  LineCut cut = LastWholeLine(rest, twoDim);
  std::vector<uint8_t> pages(data.begin(), data.begin() + static_cast<long>(done));
  if (cut.found) {
    pages.insert(pages.end(), rest.begin(), rest.begin() + static_cast<long>(cut.length - 1));
    std::vector<uint8_t> tail = RepairedTail(rest, cut, twoDim);
    pages.insert(pages.end(), tail.begin(), tail.end());
    ends.push_back(pages.size());
  }
  if (ends.empty()) return;  // no line of image data: nothing to keep

  std::vector<uint8_t> head;
  if (header.format == FaxFormat::Zfax) {
    ZfaxHeader zfax;
    DecodeZfaxHeader(bytes, zfax);
    zfax.pageCount = static_cast<uint16_t>(ends.size());
    ZfaxHeaderBytes encoded = EncodeZfaxHeader(zfax);
    head.assign(encoded.begin(), encoded.end());
  } else {
    QfxHeader qfx;
    DecodeQfxHeader(bytes, qfx);
    EolScanner scanner;
    std::size_t at = 0;
    for (std::size_t page = 0; page < ends.size(); ++page) {
      scanner.StartPage();
      for (; at < ends[page]; ++at) scanner.ScanEolBits(pages[at], false);
      QfxRecordPage(qfx, static_cast<uint16_t>(page + 1), scanner.PageLines, scanner.TotalLines,
                    static_cast<uint32_t>(QfxHeaderSize + ends[page]));
    }
    QfxHeaderBytes encoded = EncodeQfxHeader(qfx);
    head.assign(encoded.begin(), encoded.end());
  }
  head.insert(head.end(), pages.begin(), pages.end());
  if (file.WriteAt(head, 0).kind == WriteResult::Ok) file.Truncate(head.size());
  file.Close();

  std::string extension = header.format == FaxFormat::Qfx ? "QFX" : "FAX";
  std::string kept;
  if (int failure = NameFaxFile(path, "BAD", extension, kept)) {
    // Emptying it would lose those pages: the run stops and leaves it.
    std::string message = "error [" + NumberToText(failure) + "] keeping leftover fax file [" + path + "]";
    ConsoleWriteLine(message);
    LogEvent(message);
    Terminate(Errorlevel::DiskError);
  }
  ConsoleWriteLine("Fax file of an interrupted reception kept [" + kept + "]");
  LogEvent("leftover fax file [" + path + "] kept as [" + kept + "]  pages [" + NumberToText(ends.size()) + "]");
}

}  // namespace

uint8_t ReverseBits(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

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
  call.NoBitReverse = config.Class1 || config.ZyxelMode || (config.Class20 && !config.UsrFirmware);
  if (call.PagesReceived == 0 && config.ExarDle) {
    LogEvent("exar modem");
    ConsoleWriteLine("Exar DLE processing mode.");
  }
}

void ReceivePageData() {
  CallState& call = Call();
  PageEnd end = ReadPageBytes();
  CurrentPort().DataMode = false;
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
  bool kept = true;
  if (!call.scan.RtcSeen) {
    SetColour(ColourWarning);
    ConsoleWriteLine("WARNING: RTC not detected at end of page");
    SetColour(ColourText);
    LogEvent("no rtc at end of page; ceol=" + NumberToText(call.scan.ConsecutiveEols));
    kept = CloseCutPage();
  }
  if (kept) MatchPageToFileCoding(true);
  call.PageDataOpen = false;
  if (call.ExtraBytes > 0) {
    --call.ExtraBytes;
    LogEvent("extra bytes [" + NumberToText(call.ExtraBytes) + "]");
    if (call.ExtraBytes > 255) ConsoleWriteLine("NOTICE: TruncatedByte=" + NumberToText(call.ExtraBytes));
  }
  call.BufferCount = 0;
  ShowPhase(7);
}

void WritePageBlock(bool count) {
  CallState& call = Call();
  // A time slice only while the port holds nothing: with the page's next
  // bytes waiting, a slice would cap the rate a page can be stored at.
  if (PortBytesWaiting())
    ShowElapsed();
  else
    UpdateElapsed();
  if (count) {
    call.FileSize += call.BufferCount;
    double seconds = call.PageStartTime != 0 ? SecondsSince(call.PageStartTime) : 0;
    if (seconds > 0) {
      call.CpsText = CutTo(NumberToText(static_cast<int64_t>(call.PageBytes / seconds)), 5);
      ShowField(SessionField::PageRate, ColourText, BlankPad(call.CpsText + " cps", FigureWidth));
      ShowField(SessionField::PageLines, ColourText, BlankPad(NumberToText(call.scan.PageLines) + " lct", FigureWidth));
      ShowField(SessionField::TotalLines, ColourText,
              BlankPad(NumberToText(call.scan.TotalLines) + " lct", FigureWidth));
    }
  }
  ShowField(SessionField::BinarySize, ColourText, FitWidth(NumberToText(call.FileSize), BinarySizeWidth));
  if (call.BufferCount == 0) return;
  CheckWrite(call.TempFaxFile.Append(std::span<const uint8_t>(call.PageBuffer.data(), call.BufferCount)));
}

std::string TempFaxFileName() {
  const Config& config = TheRun().config;
  return JoinPath(config.FaxDir, "TARNO" + config.NodeId + ".$$$");
}

void CreateFaxFile() {
  Run& run = TheRun();
  CallState& call = run.call;
  call.PageStartTime = 0;
  std::string name = TempFaxFileName();
  KeepLeftoverFaxFile(name);
  if (int error = call.TempFaxFile.Create(name)) {
    std::string message = "error [" + NumberToText(error) + "] making temp file [" + name + "]";
    ConsoleWriteLine(message);
    LogEvent(message);
    Terminate(Errorlevel::DiskError);
  }
  call.FileFormat = run.config.FaxType == 'Q' ? FaxFormat::Qfx : FaxFormat::Zfax;
  call.qfxHeader = QfxHeader{};
  call.qfxHeader.resolution = call.fax.QfxResolution;
  call.zfaxHeader = ZfaxHeader{};
  call.zfaxHeader.pageWidth = call.fax.PageWidth;
  call.zfaxHeader.pageCount = 1;
  call.zfaxHeader.flags = call.fax.ImageFlags;
  call.FileSize = 0;
  call.PagesInFile = 0;
  call.PageDataOpen = false;
  call.FileTwoDim = false;
  call.scan.TotalLines = 0;
  WriteFirstHeader();
  TheRun().steps.keepReceivedPages = KeepReceivedPages;
}

void BeginReceivedPage() {
  CallState& call = Call();
  ++call.PagesReceived;
  call.PageStartTime = ClockSeconds();
  int64_t length = call.TempFaxFile.Length();
  if (length < 0) IoFailure(call.TempFaxFile.Path(), errno, false);
  call.PageStartOffset = static_cast<uint64_t>(length);
  call.PageDataOpen = true;
  if (call.PagesInFile == 0) call.FileTwoDim = call.fax.ImageFlags & ImageTwoDim;
  // The header says how the page is coded before its data comes, so that a
  // run that never gets to the end leaves a file that can be read.
  CheckWrite(WriteHeader(call.PagesInFile));
}

void StartReceivedPage() {
  BeginReceivedPage();
  ShowField(SessionField::PageNumber, ColourText, NumberToText(Call().PagesReceived));
  ShowPhase(6);
}

WriteResult WriteHeader(uint16_t pages) {
  CallState& call = Call();
  call.zfaxHeader.pageCount = pages;
  call.zfaxHeader.pageWidth = call.fax.PageWidth;
  call.zfaxHeader.flags = FileImageFlags();
  // The resolution of a Class 1 call is known only after the file was made.
  call.qfxHeader.resolution = call.fax.QfxResolution;
  if (pages > call.PagesInFile) {
    int64_t length = call.TempFaxFile.Length();
    if (length < 0) return {WriteResult::Failed, errno};
    bool indexed = QfxRecordPage(call.qfxHeader, pages, call.scan.PageLines, call.scan.TotalLines,
                                 static_cast<uint32_t>(length));
    // Later pages are stored and counted all the same; only the table cannot
    // point at them.
    if (!indexed && call.FileFormat == FaxFormat::Qfx && pages == QfxMaxIndexedPages + 1)
      LogEvent("qfx page table full [" + NumberToText(QfxMaxIndexedPages) + "]");
    call.PagesInFile = pages;
  }
  QfxHeaderBytes qfx;
  ZfaxHeaderBytes zfax;
  return call.TempFaxFile.RewriteHeader(HeaderBytes(qfx, zfax));
}

void UpdateFaxFileAfterPage() {
  CallState& call = Call();
  // An exchange that brought no page (the call's end report) leaves the
  // header as the last page made it.
  if (call.PagesReceived <= call.PagesInFile) return;
  CheckWrite(WriteHeader(call.PagesReceived));
}

bool FinishPagesInFile() {
  CallState& call = Call();
  if (!call.TempFaxFile.IsOpen()) return false;
  if (call.PageDataOpen) {
    call.PageDataOpen = false;
    // What is still in the buffer goes in if it can; the page is then cut
    // back to its whole lines either way.
    if (call.BufferCount > 0) call.TempFaxFile.Append(std::span<const uint8_t>(call.PageBuffer.data(), call.BufferCount));
    call.BufferCount = 0;
    if (call.scan.RtcSeen || CloseCutPage()) MatchPageToFileCoding(false);
  }
  if (call.PagesReceived > call.PagesInFile) {
    WriteResult result = WriteHeader(call.PagesReceived);
    if (result.kind != WriteResult::Ok)
      LogEvent("error [" + NumberToText(result.error) + "] writing fax file header");
  }
  int64_t length = call.TempFaxFile.Length();
  call.FileSize = length > 0 ? static_cast<uint32_t>(length) : call.FileSize;
  return call.PagesReceived > 0 && length > static_cast<int64_t>(HeaderSize(call.FileFormat));
}

void MatchFaxFileToType() {
  Run& run = TheRun();
  CallState& call = run.call;
  if (!call.TempFaxFile.IsOpen()) return;
  int64_t length = call.TempFaxFile.Length();
  const bool headerOnly = length == static_cast<int64_t>(HeaderSize(call.FileFormat));
  if (call.FileFormat == FaxFormat::Qfx && run.config.FaxType == 'Z' && headerOnly) {
    if (int error = call.TempFaxFile.Truncate(0)) IoFailure(call.TempFaxFile.Path(), error, true);
    call.FileFormat = FaxFormat::Zfax;
    call.zfaxHeader.pageWidth = call.fax.PageWidth;
    call.zfaxHeader.flags = call.fax.ImageFlags;
    call.FileSize = 0;
    WriteFirstHeader();
    return;
  }
  if (!(call.fax.ImageFlags & ImageTwoDim) || call.FileTwoDim || call.PagesInFile == 0 || headerOnly) return;
  // Two-dimensional pages follow one-dimensional ones (a document after an
  // EOM): those already stored get the tag bits of two-dimensional coding,
  // and a QFX file, which has no two-dimensional form, becomes ZFAX.
  int error = 0;
  std::vector<uint8_t> data = call.TempFaxFile.ReadFrom(HeaderSize(call.FileFormat), error);
  if (error != 0) IoFailure(call.TempFaxFile.Path(), error, false);
  std::vector<uint8_t> tagged = TagOneDimensionalEols(data);
  call.FileFormat = FaxFormat::Zfax;
  call.FileTwoDim = true;
  call.zfaxHeader.pageCount = call.PagesInFile;
  call.zfaxHeader.pageWidth = call.fax.PageWidth;
  call.zfaxHeader.flags = FileImageFlags();
  ZfaxHeaderBytes header = EncodeZfaxHeader(call.zfaxHeader);
  std::vector<uint8_t> contents(header.begin(), header.end());
  contents.insert(contents.end(), tagged.begin(), tagged.end());
  CheckWrite(call.TempFaxFile.WriteAt(contents, 0));
  if (int failure = call.TempFaxFile.Truncate(contents.size())) IoFailure(call.TempFaxFile.Path(), failure, true);
  call.FileSize = static_cast<uint32_t>(contents.size());
  LogEvent("pages so far stored for two dimensional coding [" + NumberToText(call.PagesInFile) + "]");
}

int CloseFaxFile() { return Call().TempFaxFile.Close(); }

void DeleteFaxFile() {
  CallState& call = Call();
  call.TempFaxFile.Close();
  if (!call.TempFaxFile.Path().empty()) ::unlink(call.TempFaxFile.Path().c_str());
}
