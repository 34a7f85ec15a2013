// The end of a reception: the received file's numbered name, the DOPRINT
// script line and FAXIN.LOG; the common failure of a call; and the remote
// station's identity.
#pragma once
#include <cstdint>
#include <string>

// Numbered names run from 0001 to 9999 per prefix.
constexpr int MaxFaxNumber = 9999;

// Gives the closed temporary fax file its final name: prefix ("FAX" or
// "BAD") and one more than the highest number of that prefix in FaxDir;
// past 9999 the lowest free number. LastResponse holds the new full name.
// A failed rename ends the run with errorlevel 0, the file left in place.
void NameReceivedFile(const std::string& prefix);
// Renames from to prefix + number + "." + extension in FaxDir, the number
// being the next free one (see NextFaxNumber); name holds the new full name.
// The system's error number, 0 when all went well.
int NameFaxFile(const std::string& from, const std::string& prefix, const std::string& extension,
                std::string& name);
// Whatever a reception that ends now has received is kept: the page under
// way cut back to whole lines, the header made to count every page, and the
// file named FAXnnnn (with DOPRINT and FAXIN.LOG lines) when the document
// was complete, else BADnnnn. A file without page data is removed.
void KeepReceivedPages();
// The number the next file of prefix gets in dir, judged by the files
// named prefix + four characters + "." + two characters + "X": one more than
// the highest, or past 9999 the lowest number not in use; 0 when every
// number is taken.
int NextFaxNumber(const std::string& dir, const std::string& prefix);

// The DOPRINT.SH line and the FAXIN.LOG record of the fax just named
// (after NameReceivedFile("FAX"), whose name is in LastResponse).
void WriteCompletionRecords();
inline constexpr const char* FaxInLogHeading =
    "Date  Time  ET    Bytes   Rate  Filename     Remote Fax ID        Pgs  Notes";
// The FAXIN.LOG line of the current call for the fax file fileName.
std::string FaxInLogRecord(const std::string& fileName);
// text as one word for the shell: unchanged when it has nothing the shell
// would read specially, else in single quotes.
std::string ShellWord(const std::string& text);

// Failure reasons.
constexpr uint8_t FailTimeout = 0;
constexpr uint8_t FailHdlcTimeout = 1;
constexpr uint8_t FailZyxelSync = 2;
constexpr uint8_t FailNoMcf = 50;
constexpr uint8_t FailGotDcn = 51;
constexpr uint8_t FailNoFine = 52;
constexpr uint8_t FailNo2d = 53;
constexpr uint8_t FailNoDcs = 54;
constexpr uint8_t FailGotRtn = 55;  // one page refused (RTN) too often
// The errorlevel a reason ends the run with.
int FailErrorlevel(uint8_t reason, bool extendedResults);
// Reports the reason, keeps what a reception received (KeepReceivedPages),
// hangs up and ends the run.
[[noreturn]] void FailSession(uint8_t reason);

// Takes the remote's identity from the frame (Class 1) or from LastResponse
// after skip characters, for the panel, the log and FAXIN.LOG.
void TakeRemoteId(int skip);
