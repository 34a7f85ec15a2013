/*
 * Prepares and drives one fax send. AnalyseFaxFile reads the type byte and the header, then scans
 * the whole file in 64 KiB blocks with a PageFinder to fill the page start and end tables, and
 * refuses the file when the pages found disagree with the header count or none exist. SendJob then
 * repeats DialOnce, with RetryPause before every later attempt, until connected or the busy count
 * reaches its limit, runs SendSession and ends the run through Terminate with an errorlevel. The
 * fax descriptor lives in the shared SendState: OpenFaxFile closes any earlier one first, and
 * SeekFax and ReadFaxBytes act on it.
 */
#include "send_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "clock.h"
#include "config.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "fax_file.h"
#include "modem.h"
#include "modem_response.h"
#include "page_finder.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "send_session.h"
#include "strings.h"

namespace {

constexpr std::size_t AnalysisBlockSize = 65536;
constexpr int ProgressWidth = 20;
constexpr int EscKey = 27;
constexpr std::size_t FaxOutNameWidth = 13;
constexpr std::size_t FaxOutNumberWidth = 20;

// The clamp keeps the bar exactly 20 cells wide for any input, e.g. filled 7 gives 7 of the first
// character and 13 of the second, and filled 25 gives 20 and 0.
std::string ProgressBar(int filled) {
  filled = std::clamp(filled, 0, ProgressWidth);
  return RepeatChar('\xDB', filled) + RepeatChar('\xB1', ProgressWidth - filled);
}

// Converts the window-relative cursor row to an absolute screen row; with windowTop 1 both are the
// same.
int ScreenRowOfCursor() { return CursorRow() + Screen().windowTop - 1; }

void ShowAnalysisProgress(const std::string& name, uint32_t position, int64_t fileSize) {
  // The product is formed in 64 bits so position times 20 cannot overflow, e.g. position 30000 of
  // 120000 bytes gives 5 cells; a file size of 0 gives an empty bar instead of a division by zero.
  int filled = fileSize > 0 ? static_cast<int>(static_cast<int64_t>(position) * ProgressWidth / fileSize) : 0;
  WriteAt(static_cast<int>(name.size()) + 17, ScreenRowOfCursor(), ColourText, ProgressBar(filled));
}

// Reads the header of the type the first byte named; the image flags and the
// page count the header gives.
void ReadSendHeader() {
  SendState& job = TheSend();
  CallState& call = TheRun().call;
  // Only 'Z' selects the Zfax layout; any other configured type reads as QFX. ApplyFaxType has set
  // FaxType from the first byte before this runs.
  const FaxFormat format = TheRun().config.FaxType == 'Z' ? FaxFormat::Zfax : FaxFormat::Qfx;
  // A file shorter than its header reads as zeros after its end: it has no
  // pages, and the count check reports it.
  std::vector<uint8_t> bytes(HeaderSize(format), 0);
  // The header is read from offset 0, so the type byte read earlier is read again as part of it.
  if (!SeekFax(0)) IoFailure(job.FileName, errno, false);
  ssize_t got = ::read(job.FaxFd, bytes.data(), bytes.size());
  if (got < 0) IoFailure(job.FileName, errno, false);
  FaxFileHeader header;
  DecodeFaxFileHeader(format, bytes, header);
  job.HeaderPageCount = header.pageCount;
  // A QFX resolution word that names neither resolution leaves the flags as they were.
  if (header.flagsKnown) call.fax.ImageFlags = header.imageFlags;
  // Page data starts right after the header, and page scanning begins at this offset.
  job.BytePosition = static_cast<uint32_t>(header.headerSize);
  if (!SeekFax(job.BytePosition)) IoFailure(job.FileName, errno, false);
}

// Fills the session panel from the header alone: resolution and coding from ImageFlags, a fixed
// 1728-pixel width and the header's page count, and logs the resolution.
void ShowFileFacts() {
  SendState& job = TheSend();
  uint16_t flags = TheRun().call.fax.ImageFlags;
  bool fine = flags & ImageFine;
  ShowField(SessionField::Resolution, ColourText, fine ? ResolutionPanelFine : ResolutionPanelNormal);
  ShowField(SessionField::Coding, ColourText, CodingNames[(flags & ImageTwoDim) ? 1 : 0]);
  ShowField(SessionField::Dimensions, ColourText, "1728 pixels/any length");
  ShowField(SessionField::PageNumber, ColourText, NumberToText(job.HeaderPageCount));
  LogEvent(std::string(fine ? ResolutionLogFine : ResolutionLogNormal));
}

// The blank line ends the analysis progress line before the message; the run leaves through
// ExitWithErrorlevel, not Terminate.
[[noreturn]] void RefuseFile(const std::string& text) {
  ConsoleWriteLine("");
  ConsoleWriteLine("\a" + text);
  ExitWithErrorlevel(Errorlevel::CallFailed);
}

// Waits RetryWait seconds between dial attempts, counting down on the
// console; Esc ends the run, Space dials at once.
void RetryPause() {
  Run& run = TheRun();
  // One pass per second of RetryWait; a wait of 0 or less makes no pause at all.
  for (int counter = run.config.RetryWait; counter > 0; --counter) {
    UpdateElapsed();
    // On a screen the count is rewritten in place; written as plain lines
    // (output not a terminal) each count is a line of its own.
    if (Screen().QuietLevel < 2) {
      if (Screen().output == ScreenOutput::PlainLines)
        ConsoleWriteAlways(NumberToText(counter) + "\r\n");
      else
        ConsoleWriteAlways(FitWidth(NumberToText(counter), 5) + "\r");
    }
    // Each tick polls the keyboard, giving up time slices, until one second has passed.
    double start = ClockSeconds();
    for (;;) {
      if (KeyWaiting()) {
        int key = ReadKeyCode();
        if (key == 0) ReadKeyCode();  // an extended key's scan code
        if (key == EscKey) Terminate(Errorlevel::Ended);
        // Space returns at once and skips the remaining counts.
        if (key == ' ') return;
      }
      double waited = ClockSeconds() - start;
      // The clock wraps at midnight; e.g. a start of 86399.5 and a reading of 0.3 gives -86399.2,
      // plus 86400 is 0.8 seconds.
      if (waited < 0) waited += 86400;
      if (waited >= 1.0) break;
      GiveTimeSlice();
    }
  }
}

// Lines the dial wait passes over: any line containing RING, the exact lines CED and CNG, and the
// echo of the dial command itself.
bool SkippedDialLine(const std::string& line, const std::string& dialText) {
  return line.find("RING") != std::string::npos || line == "CED" || line == "CNG" || line == dialText;
}

// Dials once; true when the call is connected. The other outcomes that end
// the run end it here.
bool DialOnce() {
  Run& run = TheRun();
  SendState& job = TheSend();
  const Config& config = run.config;
  ResetElapsed();
  ++job.Attempt;
  // Class 1 sets the connect keyword to "CONN"; other classes keep the ConnectKeyword SendState
  // already holds. Class 2.0 sends no class command here.
  if (config.Class1) {
    ModemCommand("AT+FCLASS=1");
    job.ConnectKeyword = "CONN";
  } else if (!config.Class20) {
    ModemCommand("AT+FCLASS=2");
  }
  std::string dialText = config.DialCommand + job.PhoneNumber;
  if (config.MultiDocument) ConsoleWriteLine("SMD test mode.");
  if (config.ExtendedResults) ConsoleWriteLine("\"Extended Results\" errorlevel mode.");
  LogEvent("***** dial attempt [#" + NumberToText(job.Attempt) + "]");
  ConsoleWriteLine("Dial Attempt #" + NumberToText(job.Attempt) + " [" + dialText + "]  BUSY=" +
                   NumberToText(job.BusyCount));
  // The dial waits DialTimeout; SendJob sets 40 seconds once dialling is over.
  run.state.ResponseTimeout = config.DialTimeout;
  ModemSend(dialText + "\r");
  std::string& line = run.state.LastResponse;
  line.clear();
  // DialWaitActive is true only for the first ModemResponse call; every line skipped after it is
  // read with the flag cleared.
  run.state.DialWaitActive = true;
  do {
    ModemResponse();
    run.state.DialWaitActive = false;
  } while (SkippedDialLine(line, dialText));
  LogEvent("dial result [" + line + "]");

  bool extended = config.ExtendedResults;
  // The prefix compare is false for a shorter line, so "BLA" does not match.
  if (line.compare(0, 5, "BLACK") == 0) {
    ConsoleWriteLine("The number is black listed.");
    WriteFaxOutLog("BlackLst");
    Terminate(extended ? Errorlevel::BlackListed : Errorlevel::CallFailed);
  }
  bool busy = line == "BUSY";
  // Busy and no dial tone both count toward BusyCount; only with extended results do they end the
  // run here, otherwise false lets SendJob dial again.
  if (busy || line.compare(0, 7, "NO DIAL") == 0) {
    ++job.BusyCount;
    if (extended) {
      WriteFaxOutLog(busy ? "Busy" : "No Dial");
      Terminate(busy ? Errorlevel::Busy : Errorlevel::NoDialTone);
    }
    return false;
  }
  // Any other answer, such as "NO CARRIER", ends the run here.
  if (line.compare(0, 4, job.ConnectKeyword) != 0) {
    ConsoleWriteLine("Connection not established.");
    LogEvent("dial result [" + line + "]");
    WriteFaxOutLog("No Fcon");
    Terminate(extended ? Errorlevel::NoFaxConnection : Errorlevel::CallFailed);
  }
  return true;
}

}  // namespace

// The send record lives inside the run's state, so every function here shares one record.
SendState& TheSend() { return TheRun().send; }

int OpenFaxFile() {
  SendState& job = TheSend();
  // Closing first means a second open does not leave the earlier descriptor open.
  CloseSendFile();
  job.FaxFd = ::open(job.FileName.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is taken right after the failed open, before any other call can change it.
  return job.FaxFd < 0 ? errno : 0;
}

void CloseSendFile() {
  SendState& job = TheSend();
  if (job.FaxFd >= 0) ::close(job.FaxFd);
  job.FaxFd = -1;
}

// Success only when lseek returns exactly the requested offset; its -1 on failure never matches.
bool SeekFax(uint32_t offset) { return ::lseek(TheSend().FaxFd, offset, SEEK_SET) == static_cast<off_t>(offset); }

bool ReadFaxBytes(uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(TheSend().FaxFd, buffer + done, count - done);
    // An interrupted read is retried; end of file or any other error returns false, leaving the
    // bytes already read in the buffer.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void AnalyseFaxFile() {
  Run& run = TheRun();
  SendState& job = TheSend();
  EolScanner& scan = run.call.scan;
  struct stat info {};
  if (::fstat(job.FaxFd, &info) != 0) IoFailure(job.FileName, errno, false);
  int64_t fileSize = info.st_size;

  uint8_t first = 0;
  // When not even one byte can be read the type passed is empty; any nonempty reply from
  // ApplyFaxType ends the run as a start-up error.
  std::string type = ReadFaxBytes(&first, 1) ? std::string(1, static_cast<char>(first)) : std::string();
  if (std::string problem = ApplyFaxType(type); !problem.empty()) {
    ConsoleWriteLine(problem);
    Terminate(Errorlevel::StartUpError);
  }
  ReadSendHeader();
  ShowFileFacts();

  // A fresh scanner, so that nothing from an earlier scan carries into this one.
  scan = EolScanner();
  bool twoDim = run.call.fax.ImageFlags & ImageTwoDim;
  // The finder starts at the header's end, so its positions and page offsets are file offsets.
  PageFinder finder(scan, twoDim, job.BytePosition);
  std::size_t page = 1;
  // The page tables are 1-based: entry 1 is the first page, starting where the data starts.
  job.PageStart[page] = job.BytePosition;
  std::vector<uint8_t> block(AnalysisBlockSize);
  for (;;) {
    // want only feeds the size field, which shows the offset this block will reach, e.g. at 70000
    // of a 100000-byte file it shows 100000; the read itself always asks for a whole block.
    int64_t left = fileSize - job.BytePosition;
    std::size_t want = static_cast<std::size_t>(std::clamp<int64_t>(left, 0, AnalysisBlockSize));
    ShowField(SessionField::BinarySize, ColourText, NumberToText(job.BytePosition + want));
    ssize_t got = ::read(job.FaxFd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) IoFailure(job.FileName, errno, false);
    if (got == 0) break;
    std::span<const uint8_t> data(block.data(), static_cast<std::size_t>(got));
    // One block may hold several page ends: ScanToPageEnd returns the bytes it consumed and sets
    // ended when a page ended within them, and scanning resumes after them.
    for (std::size_t at = 0; at < data.size();) {
      bool ended;
      at += finder.ScanToPageEnd(data.subspan(at), ended);
      job.BytePosition = finder.Position();
      if (!ended) continue;
      // Records the byte and bit mask where the page's data ends.
      job.PageEnd[page] = finder.Page().dataEnd;
      job.PageEndMask[page] = finder.Page().dataEndMask;
      ShowField(SessionField::PageNumber, ColourText,
              NumberToText(static_cast<int64_t>(page)) + "/" + NumberToText(job.HeaderPageCount));
      if (page == MaxSendPages) {
        // The page table is full: a longer file could not be sent whole.
        ConsoleWriteLine("");
        ConsoleWriteLine("\aFax file holds more than " + NumberToText(MaxSendPages) + " pages.");
        LogEvent("too many pages [" + job.FileName + "]");
        ExitWithErrorlevel(Errorlevel::CallFailed);
      }
      ++page;
      // A start is recorded after every page end, so once the loop ends page is one past the last
      // complete page.
      job.PageStart[page] = finder.NextPageStart();
    }
    ShowAnalysisProgress(job.FileName, job.BytePosition, fileSize);
  }
  CloseSendFile();
  // Only completed pages count; a final start with no end after it is not a page.
  job.PagesFound = static_cast<uint16_t>(page - 1);
  job.DocumentEnd = job.PageEnd[job.PagesFound];
  // The count check comes first, so a file with no pages but a nonzero header count gets the count
  // message.
  if (job.PagesFound != job.HeaderPageCount) RefuseFile("Page count does not match count in header.");
  // A file without a single page would make a call with nothing to send.
  if (job.PagesFound == 0) RefuseFile("No pages found in fax file.");
  ConsoleWriteLine("");
}

// One fixed-column line matching FaxOutLogHeading: date and time cut to 5 characters, elapsed
// time, bytes, the bit rate or " NOFAX" while BitRate is 0, the image mark, the upper-cased file
// name without its directory, the phone number, the page counter and the note.
std::string FaxOutLogRecord(const std::string& note) {
  Run& run = TheRun();
  SendState& job = TheSend();
  UpdateElapsed();
  std::string name = job.FileName;
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string number = job.PhoneNumber;
  // A longer number keeps its last 20 characters, e.g. a 25-digit number loses its first 5.
  if (number.size() > FaxOutNumberWidth) number.erase(0, number.size() - FaxOutNumberWidth);
  uint16_t rate = run.call.fax.BitRate;
  return CutTo(run.logs.DateStamp, 5) + " " + CutTo(run.logs.TimeStamp, 5) + " " + FitWidth(run.panel.ElapsedText, 5) +
         BlankPad(NumberToText(job.BytePosition), 8) + (rate > 0 ? BlankPad(NumberToText(rate), 6) : " NOFAX") +
         ImageMark(run.call.fax.ImageFlags) + FitWidth(UpperCase(name), FaxOutNameWidth) +
         FitWidth(UpperCase(number), FaxOutNumberWidth) + " " + BlankPad(NumberToText(job.PageCounter), 3) + "  " +
         note;
}

void WriteFaxOutLog(const std::string& note) {
  Run& run = TheRun();
  if (run.state.RunMode != SendMode) return;
  std::string path = JoinPath(run.config.HomeDir, "FAXOUT.LOG");
  // The heading and rule are written only when the file does not exist (access fails with ENOENT);
  // any other access failure counts as an existing file.
  bool fresh = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
  std::string text;
  if (fresh) text = std::string(FaxOutLogHeading) + "\n" + RepeatChar('-', 79) + "\n";
  text += CleanLogText(FaxOutLogRecord(note)) + "\n";
  std::FILE* file = std::fopen(path.c_str(), "a");
  // The line counts as unwritten when the open, the write or the close fails.
  bool written = file && std::fputs(text.c_str(), file) != EOF;
  if (file && std::fclose(file) != 0) written = false;
  if (!written) {
    // The run's own outcome still counts; the line is lost and said so.
    std::string message = "error [" + NumberToText(errno) + "] writing [" + path + "]";
    ConsoleWriteLine(message);
    LogEvent(message);
  }
}

void SendJob() {
  Run& run = TheRun();
  SendState& job = TheSend();
  const Config& config = run.config;
  run.call.SessionDone = false;
  job.BusyCount = 0;
  job.Attempt = 0;
  job.PageCounter = 0;
  bool connected = false;
  // The pause comes only before the second and later attempts, since Attempt is 0 before the
  // first.
  while (!connected) {
    if (job.Attempt > 0) RetryPause();
    connected = DialOnce();
    // DialOnce returns false only after busy or no dial tone without extended results, so
    // BusyCount is what stops the loop.
    if (!connected && job.BusyCount == config.MaxBusyRetries) break;
  }
  // 40 seconds per response for the session, replacing the dial timeout.
  run.state.ResponseTimeout = 40;
  if (!connected) {
    LogEvent("no fax was sent properly this session");
    ConsoleWriteLine("Problematic fax transmission.");
    WriteFaxOutLog("Max Busy");
    Terminate(Errorlevel::CallFailed);
  }
  // SendSession resets BytePosition, so the size logged next is the position the session reached.
  SendSession();
  UpdateElapsed();
  LogEvent("size [" + NumberToText(job.BytePosition) + "] elapsed time [" + run.panel.ElapsedText + "]");
  // SessionDone is set only when the last page was handed over.
  if (!run.call.SessionDone) {
    ConsoleWriteLine("Lost contact with remote fax machine.");
    WriteFaxOutLog("Bad Conn");
    Terminate(config.ExtendedResults ? Errorlevel::ContactLost : Errorlevel::CallFailed);
  }
  CloseSendFile();
  ConsoleWriteLine("Successful fax transmission.");
  LogEvent("successful conclusion to send fax session");
  WriteFaxOutLog("Finished");
  Terminate(Errorlevel::FaxSent);
}
