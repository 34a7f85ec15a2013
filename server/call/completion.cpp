/*
 * Finishes a receiving call and reports a failed one. KeepReceivedPages closes the temporary fax
 * file, then deletes it or renames it to the next free four-digit FAX or BAD name.
 * NameReceivedFile leaves that name in LastResponse, where WriteCompletionRecords reads it to
 * append to DOPRINT.SH and FAXIN.LOG. The earlier LastResponse is then put back. FailSession shows
 * and logs the failure, keeps any pages, abandons the call and ends the run with FailErrorlevel's
 * code.
 */
#include "completion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "keys.h"
#include "page_receive.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

constexpr std::size_t FaxNameLength = 11;  // FAX0007.QFX

// Matches the prefix, four characters, a dot and three characters ending in X: "FAX0007.QFX" is 3
// + 8 = 11 long, with its dot at index 7. The digits themselves are not checked here.
bool IsNumberedName(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + 8 && name.starts_with(prefix) && name[prefix.size() + 4] == '.' &&
         name.back() == 'X';
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Renames without replacing a file that already has the new name.
int RenameNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE fails with EEXIST when the target exists. EINVAL or ENOSYS means the flag is
  // not supported, and the access check below takes its place.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace form.
  if (::access(to.c_str(), F_OK) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::FILE* OpenForAppend(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) IoFailure(path, errno, true);
  return file;
}

void AppendLine(std::FILE* file, const std::string& path, const std::string& line) {
  if (std::fputs(line.c_str(), file) == EOF || std::fputc('\n', file) == EOF) IoFailure(path, errno, true);
}

void CloseAppended(std::FILE* file, const std::string& path) {
  if (std::fclose(file) != 0) IoFailure(path, errno, true);
}

// What FailSession reports for a reason.
struct FailureText {
  uint8_t reason;
  const char* log;      // nullptr: no log line
  const char* faxOut;   // FAXOUT.LOG note in send mode; nullptr: none
};
// FailSession looks entries up by reason; a reason not listed gets no log line and no note.
constexpr FailureText Failures[] = {
    {FailTimeout, nullptr, "Timeout"},  // the log line names the time-out
    {FailHdlcTimeout, "hdlc frame timeout", "No HDLC"},
    {FailZyxelSync, "zyxel sync timeout", "No Sync"},
    {FailNoMcf, "eop: never got mcf", "No MCF"},
    {FailGotDcn, "eop: got dcn", "Got DCN"},
    {FailNoFine, nullptr, "HR kill"},
    {FailNo2d, nullptr, "2D kill"},
    {FailNoDcs, "never got dcs from remote", nullptr},
    {FailGotRtn, "rtn: page refused after retraining", "Got RTN"},
};

}  // namespace

// Returns one past the highest number among plain files with the prefix, so a gap below that
// number is not refilled. A missing directory gives 1; 0 means every number up to MaxFaxNumber is
// used.
int NextFaxNumber(const std::string& dir, const std::string& prefix) {
  std::vector<bool> used(MaxFaxNumber + 1, false);
  int highest = 0;
  std::string where = dir.empty() ? "." : dir;
  if (DIR* d = ::opendir(where.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (!IsNumberedName(name, prefix) || !IsRegularFile(JoinPath(where, name))) continue;
      int number = TextToNumber(name.substr(prefix.size(), 4));
      highest = std::max(highest, number);
      if (number > 0 && number <= MaxFaxNumber) used[static_cast<std::size_t>(number)] = true;
    }
    ::closedir(d);
  }
  if (highest < MaxFaxNumber) return highest + 1;
  // Numbering has reached its end: reuse the lowest number that is free
  // rather than make a five-digit name that later searches would not see.
  for (int n = 1; n <= MaxFaxNumber; ++n)
    if (!used[static_cast<std::size_t>(n)]) return n;
  return 0;
}

// Returns 0 or the errno of the last rename; name holds the path last tried, even on failure.
int NameFaxFile(const std::string& from, const std::string& prefix, const std::string& extension,
                std::string& name) {
  const std::string& dir = TheRun().config.FaxDir;
  // Another node may take the number between the search and the rename:
  // the rename never replaces a file, and the next free number is tried.
  constexpr int Attempts = 20;
  int error = EEXIST, taken = 0;
  for (int attempt = 0; attempt < Attempts && error == EEXIST; ++attempt) {
    int number = NextFaxNumber(dir, prefix);
    // A name in use that the search does not see (not a plain file) is passed by.
    if (number != 0 && number <= taken) number = taken < MaxFaxNumber ? taken + 1 : 0;
    name = JoinPath(dir, prefix + ZeroPad(NumberToText(number), 4) + "." + extension);
    // When no number is free, the loop stops with error still EEXIST and a name built from number
    // 0.
    if (number == 0) break;
    error = RenameNoReplace(from, name);
    // For example, a directory named FAX0005.QFX makes the rename fail. The next search still
    // returns 5, so attempt two tries 6.
    taken = number;
  }
  return error;
}

// Counts the saved fax before renaming. A rename error is shown and logged, and it ends the run
// with DiskError.
void NameReceivedFile(const std::string& prefix) {
  Run& run = TheRun();
  CallState& call = run.call;
  ConsoleWrite("Renaming file...");
  CountFaxSaved(TheRun().host);
  std::string extension = call.FileFormat == FaxFormat::Qfx ? "QFX" : "FAX";
  std::string name;
  int error = NameFaxFile(call.TempFaxFile.Path(), prefix, extension, name);
  // Set before the error check; WriteCompletionRecords later reads the name from here.
  run.state.LastResponse = name;
  if (error != 0) {
    std::string message = "error [" + NumberToText(error) + "] renaming fax file.";
    ConsoleWriteLine(message);
    LogEvent(message);
    Terminate(Errorlevel::DiskError);
  }
  ConsoleWriteLine("  Fax saved [" + name + "]");
  LogEvent("size [" + NumberToText(call.FileSize) + "]  lines [" + NumberToText(call.scan.TotalLines) +
           "]  elapsed time [" + run.panel.ElapsedText + "]");
  LogEvent("fax saved [" + name + "]");
}

// Nothing happens without an open temporary file. A file with no finished page is deleted, and a
// close error is only logged.
void KeepReceivedPages() {
  Run& run = TheRun();
  CallState& call = run.call;
  if (!call.TempFaxFile.IsOpen()) return;
  bool pages = FinishPagesInFile();
  int closing = CloseFaxFile();
  if (!pages) {
    DeleteFaxFile();
    return;
  }
  if (closing != 0) LogEvent("error [" + NumberToText(closing) + "] closing fax file");
  // NameReceivedFile overwrites LastResponse with the file name, so the previous reply is saved
  // and restored afterwards.
  std::string kept = run.state.LastResponse;
  // A document that arrived whole is a received fax even if the call then
  // failed; anything less is kept as BAD.
  if (call.DocumentComplete) {
    NameReceivedFile("FAX");
    WriteCompletionRecords();
  } else {
    NameReceivedFile("BAD");
  }
  run.state.LastResponse = kept;
}

// Leaves words of letters, digits and /._-+:,@%= unchanged. Anything else, including an empty
// text, goes in single quotes, with each quote written as '\''; for example, it's becomes
// 'it'\''s'.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:,@%=").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Builds one fixed-width FAXIN.LOG line: date, time, elapsed time, size, bit rate, image marks,
// file name, remote identity, page count and whether the document finished.
std::string FaxInLogRecord(const std::string& fileName) {
  Run& run = TheRun();
  const CallState& call = run.call;
  std::string base = BaseName(fileName);
  // Keeps only the last 11 characters of the base name, the width of a name like FAX0007.QFX.
  if (base.size() > FaxNameLength) base = base.substr(base.size() - FaxNameLength);
  return CutTo(run.logs.DateStamp, 5) + " " + CutTo(run.logs.TimeStamp, 5) + " " + FitWidth(run.panel.ElapsedText, 5) +
         BlankPad(NumberToText(call.FileSize), 8) + BlankPad(NumberToText(call.fax.BitRate), 6) +
         ImageMark(call.fax.ImageFlags) + base + "  " + FitWidth(call.RemoteId, RemoteIdLength) + " " +
         BlankPad(NumberToText(call.PagesReceived), 3) + "  " + (call.DocumentComplete ? "Finished" : "Not Done");
}

// faxName is the path NameReceivedFile just put in LastResponse, so this must follow it.
void WriteCompletionRecords() {
  Run& run = TheRun();
  const std::string& faxName = run.state.LastResponse;

  std::string doprint = JoinPath(run.config.HomeDir, "DOPRINT.SH");
  std::FILE* file = OpenForAppend(doprint);
  AppendLine(file, doprint, "sh " + ShellWord(JoinPath(run.config.HomeDir, "EXEPRINT.SH")) + " " + ShellWord(faxName));
  CloseAppended(file, doprint);

  std::string faxin = JoinPath(run.config.HomeDir, "FAXIN.LOG");
  // Checked before opening, because append mode creates the file; a new FAXIN.LOG gets the heading
  // and a 79-dash rule first.
  bool fresh = ::access(faxin.c_str(), F_OK) != 0;
  file = OpenForAppend(faxin);
  if (fresh) {
    AppendLine(file, faxin, FaxInLogHeading);
    AppendLine(file, faxin, RepeatChar('-', 79));
  }
  AppendLine(file, faxin, FaxInLogRecord(faxName));
  CloseAppended(file, faxin);
}

// Without extended results every reason gives CallFailed; with them, FailNoDcs and unlisted
// reasons still give CallFailed.
int FailErrorlevel(uint8_t reason, bool extendedResults) {
  if (!extendedResults) return Errorlevel::CallFailed;
  switch (reason) {
    case FailTimeout:
    case FailHdlcTimeout:
    case FailZyxelSync: return Errorlevel::Timeout;
    case FailNoMcf:
    case FailGotDcn:
    case FailGotRtn: return Errorlevel::NoMcfOrDcn;
    case FailNoFine: return Errorlevel::NoFineResolution;
    case FailNo2d: return Errorlevel::No2dCoding;
    // No code of its own: a batch file testing the documented codes
    // (IF ERRORLEVEL n means n or more) takes it for a plain failed call.
    default: return Errorlevel::CallFailed;
  }
}

void FailSession(uint8_t reason) {
  Run& run = TheRun();
  std::string& last = run.state.LastResponse;
  SetColour(ColourBanner);
  // Reasons below 50 show a time-out banner. Others show the last modem reply and then clear it.
  if (reason < 50) {
    ConsoleWriteAlways(" <<< Timeout >>> ");
  } else {
    ConsoleWrite(" " + last + " ");
    last.clear();
  }
  SetColour(ColourText);
  ConsoleWriteLineAlways("");

  // The FAXOUT.LOG note needs send mode and a faxOutNote step. FailTimeout's log line states
  // ResponseTimeout in seconds.
  for (const FailureText& f : Failures) {
    if (f.reason != reason) continue;
    if (reason == FailTimeout)
      LogEvent(NumberToText(run.state.ResponseTimeout) + " second timeout");
    else if (f.log)
      LogEvent(f.log);
    if (f.faxOut && run.state.RunMode == SendMode && run.steps.faxOutNote) run.steps.faxOutNote(f.faxOut);
  }
  // After the loop, LastResponse becomes the frame text for FailHdlcTimeout and is cleared for
  // FailZyxelSync.
  if (reason == FailHdlcTimeout) last = run.call.FrameText;
  if (reason == FailZyxelSync) last.clear();

  // Received pages are kept before the call is abandoned and Terminate ends the run.
  KeepReceivedPagesOnce();

  AbandonCall();
  Terminate(FailErrorlevel(reason, run.config.ExtendedResults));
}

// Outside Class1, the first skip characters of LastResponse are dropped (a negative skip counts as
// 0) and quotes are removed. The blank-trimmed result is logged and becomes RemoteId; an empty
// result gives "Null Fax ID".
void TakeRemoteId(int skip) {
  Run& run = TheRun();
  CallState& call = run.call;
  std::string& last = run.state.LastResponse;
  ShowPhase(4);
  if (run.config.Class1) {
    // The identity travels last character first, in the frame's own FIF
    // octets (a short one has fewer than 20): between the FCF and DLE ETX.
    constexpr std::size_t FifStart = 3, FrameEnd = 2;
    last.clear();
    std::size_t end = std::min<std::size_t>(call.FrameLength, FrameBufferSize);
    // A frame of five octets or fewer gives no identity. Otherwise reading stops two octets before
    // the end and at most RemoteIdLength octets past FifStart; a 10-octet frame gives end 8 and
    // reads octets 7 down to 3.
    end = end > FifStart + FrameEnd ? std::min(end - FrameEnd, FifStart + RemoteIdLength) : FifStart;
    for (std::size_t i = end; i > FifStart; --i) last += static_cast<char>(call.FrameBuffer[i - 1]);
  } else {
    last.erase(0, std::min<std::size_t>(static_cast<std::size_t>(std::max(skip, 0)), last.size()));
    std::erase(last, '"');
  }
  std::size_t first = last.find_first_not_of(' ');
  last = first == std::string::npos ? std::string() : TrimRight(last.substr(first));
  if (!last.empty()) {
    std::string id = CleanLogText(CutTo(last, RemoteIdLength));
    LogEvent("remote identity [" + id + "]");
    call.RemoteId = FitWidth(id, RemoteIdLength);
    ShowField(SessionField::RemoteId, ColourText, call.RemoteId);
  } else {
    LogEvent("null id received");
    call.RemoteId = FitWidth("Null Fax ID", RemoteIdLength);
    ShowField(SessionField::RemoteId, ColourWarning, FitWidth("Null ID Received", RemoteIdLength));
  }
}
