// One fax call received from the modem's answer to the end of the run:
// the modem class from the connect response, the fax file, the page loop
// and the outcome. Class 2, Class 2.0 and the ZyXEL fax mode are run here;
// with a Class 1 modem TARNO runs the answering side of T.30 itself.
#pragma once
#include <string>

// Ends the run itself (errorlevel 4 after at least one page, 1 without);
// returns only when a Class 1 call turned out to be a data caller
// (DataCallerFound), the modem having been told to answer again.
void ReceiveSession();
// One step of the reception: the pre-page exchange of the class in use,
// one page of data and the post-page exchange.
void PageExchange();
// Whether the DTE rate goes to 19200 for a Class 2/2.0 reception.
void FaxLinkSpeed();
