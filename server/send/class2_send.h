// The send session when the modem runs T.30 itself (Class 2 and 2.0): the
// capabilities before dialling, and for each page "AT+FDT", the page data
// and the post-page signal. The session entry point also leads a Class 1
// call to its own path.
#pragma once

// Identification and capabilities for a Class 2/2.0 modem, then the fax
// file reopened at its start; a refused capability command ends the run.
void SetSendCapabilities();
// Runs the connected call; returns with SessionDone set when the last page
// was handed over, or without it when the session gave up.
void SendSession();
// The post-page step: kind 0 more pages follow, 2 this was the last page,
// 1 the multi-document signal.
void PostPage(int kind);
// The page data after its CONNECT, the modem's verdict and the post-page
// step; false when the session gave up.
bool SendPageAndSignal();
// Lines after a page's end of data until "OK" (or a hang-up report that
// only the last page may get); false when the page failed.
bool AwaitPageResult();
