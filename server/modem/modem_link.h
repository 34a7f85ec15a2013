// The serial link between this computer and the modem: its rate, shown in
// the status line, and the DTR toggle that makes the modem hang up.
#pragma once
#include <cstdint>

void SetLinkSpeed(int32_t rate);
// DTR down, up and down again, with the pauses the modem needs.
void ToggleDtr();
