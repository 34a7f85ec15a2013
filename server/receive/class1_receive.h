// The answering side of T.30 with a Class 1 modem: CSI and DIS, the
// caller's frames, the training check, each page and its MCF. A caller
// that never answers may be a data modem, handed back to the answering
// code.
#pragma once

// One step of a Class 1 reception; sets the session flags of the call.
void Class1PageExchange();
