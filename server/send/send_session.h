// The send session of a connected call. The modem's class decides once,
// as the session begins, which path runs it (class1_send or class2_send);
// each path hands its own post-page step to the page step they share.
#pragma once

// Runs the connected call; returns with SessionDone set when the last page
// was handed over, or without it when the session gave up.
void SendSession();
// The page data after its CONNECT, the modem's verdict and the path's
// post-page step, given kind 0 when more pages follow and 2 after the last
// page; false when the session gave up.
bool SendPageAndSignal(void (*postPage)(int kind));
// Lines after a page's end of data until "OK" (or a hang-up report that
// only the last page may get); false when the page failed.
bool AwaitPageResult();
