// Page data reception: bytes from the port through the DLE handling, the
// bit order of the file and the end-of-line scanner into the fax file of
// the call, which is kept here as well (created with its header, the header
// rewritten after each page).
#pragma once
#include <cstdint>
#include <string>

#include "fax_file.h"

// Silence during page data longer than this many idle polls ends the page
// (ten seconds; a DLE waiting for its second byte waits no longer either).
constexpr uint16_t PageIdlePollLimit = 400;
// A ZyXEL page ends at its RTC once the line has been quiet this long.
constexpr double ZyxelSettleSeconds = 1.5;
// A modem that never falls quiet is not waited for longer than this: the
// page is whole once its RTC arrived.
constexpr double ZyxelSettleLimitSeconds = 60;

uint8_t ReverseBits(uint8_t byte);
// One stored byte through the end-of-line detector of the call; true when an
// EOL ended in it. The RTC shows phase 7.
bool ScanEolBits(uint8_t byte);
void Spinner();

// The page-data state at the start of every page exchange.
void ResetPageData();
// One page, from its CONNECT (or the ZyXEL synchronisation) to its end.
void ReceivePageData();
// Writes PageBuffer[0..BufferCount-1] at the end of the fax file; with
// count the bytes are added to the file size and the speed figures shown.
void WritePageBlock(bool count);

// The fax file of the call. CreateFaxFile makes the temporary file in
// FaxDir with the header of FaxType (counted into the file size) and clears
// the session's size and line counts; an error ends the run.
std::string TempFaxFileName();
void CreateFaxFile();
// The start of a page's data: counted, its place in the file noted, and the
// header written with the coding of the page.
void BeginReceivedPage();
// Phase 6 of a page whose data is about to flow, in every class: the page
// begun in the file and its number shown.
void StartReceivedPage();
// After each page: both headers take the pages received so far (QFX also
// line counts, resolution and the page's table entry; ZFAX the width and
// image flags) and the file's header is written again. Nothing happens
// when no page came since the last time.
void UpdateFaxFileAfterPage();
// The header with pages counted (the page's figures recorded when that is
// more than the header counted before); the outcome of the write.
WriteResult WriteHeader(uint16_t pages);
// A reception ending early: a page under way is cut back to its whole lines
// and closed, and the header counts every page in the file. Never ends the
// run; true when the file holds at least one page.
bool FinishPagesInFile();
// A call that turned two-dimensional after its QFX file was created: the
// file, while it holds no page data yet, starts again as ZFAX. When it
// already holds one-dimensional pages, they are stored again with the tag
// bits of two-dimensional coding, and a QFX file becomes ZFAX.
void MatchFaxFileToType();
// The system's error number from closing, 0 when all went well.
int CloseFaxFile();
void DeleteFaxFile();
