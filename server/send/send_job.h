// Sending one fax image file to one telephone number: the analysis pass
// that finds every page before the modem is touched, the dial loop with its
// busy retries, the outcome as errorlevel, and FAXOUT.LOG.
#pragma once
#include <string>

#include "send_state.h"

// The job's record, held by the run.
SendState& TheSend();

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
