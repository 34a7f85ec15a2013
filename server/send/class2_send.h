// The send session when the modem runs T.30 itself (Class 2 and 2.0): the
// capabilities before dialling, and for each page "AT+FDT", the page data
// and the post-page signal.
#pragma once

// Identification and capabilities for a Class 2/2.0 modem, then the fax
// file reopened at its start; a refused capability command ends the run.
void SetSendCapabilities();
// The Class 2/2.0 path of SendSession.
void Class2SendSession();
// The Class 2/2.0 post-page step: kind 0 more pages follow, 2 this was the
// last page, 1 the multi-document signal, sent as "AT+FET=" (Class 2.0: the
// signal went with the end of the data).
void Class2PostPage(int kind);
