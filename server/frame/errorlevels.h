// TARNO's errorlevels: the exit codes the calling batch file tests with
// IF ERRORLEVEL. Sysops' batch files live by these numbers; change none.
#pragma once

namespace Errorlevel {

// 0: nothing for the batch file to act on.
constexpr int Ended = 0;         // help screen, Esc, /INIT done
constexpr int StartUpError = 0;  // start-up or configuration error
constexpr int DiskError = 0;     // a disk error while receiving or sending

// 1: a fax call failed, and without /ER every failure below that has a code
// of its own.
constexpr int CallFailed = 1;

constexpr int DataCaller = 2;     // DOBBS.SH written, the caller handed to the board
constexpr int LocalLogon = 3;     // Enter on the host screen
constexpr int FaxReceived = 4;
constexpr int FaxSent = 5;
constexpr int HostIdleLimit = 6;  // /HOST:minutes waited out

// With /ER only.
constexpr int BlackListed = 7;
constexpr int Busy = 10;
constexpr int NoDialTone = 11;
constexpr int ContactLost = 12;
constexpr int NoFaxConnection = 13;
constexpr int Timeout = 14;           // response, HDLC frame or ZyXEL sync timeout
constexpr int NoMcfOrDcn = 15;        // no MCF after the document, or DCN instead
constexpr int NoFineResolution = 16;  // the remote refuses fine resolution
constexpr int No2dCoding = 17;        // the remote refuses two-dimensional coding

// A file error the program does not handle itself.
constexpr int FileRead = 100;
constexpr int FileWrite = 101;

}  // namespace Errorlevel
