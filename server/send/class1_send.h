// The calling side of T.30 run by TARNO itself over a Class 1 modem: the
// called station's capabilities, TSI and DCS, the training check with its
// step down on FTT, the pages with MPS or EOP, and DCN at the end.
#pragma once

// The Class 1 path of SendSession.
void Class1SendSession();
// The Class 1 post-page step: MPS (kind 0) or EOP (kind 2), answered by
// the remote within three sends.
void Class1PostPage(int kind);
