// Putting the modem into a known state and taking it out again.
#pragma once
#include <cstdint>

void InitModem();
void BusyOut();
void Disconnect(bool resetModem);
void SetLinkSpeed(int32_t rate);
// The modem steps of an orderly end: on-hook, Class 0, data rate, reset.
void ResetModemForExit();
