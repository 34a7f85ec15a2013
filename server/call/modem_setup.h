// Putting the modem into a known state and taking it out again; the steps
// that may end the run on the way (a modem that will not initialise, a
// carrier that stays up, Esc twice during a command).
#pragma once

// Sends the init strings; a string the modem refuses ends the run, and so
// does the end of an /INIT run.
void InitModem();
void BusyOut();
// Hangs up with DTR (and with "ATH0Z" for a reset); a carrier that stays up
// ends the run.
void Disconnect(bool resetModem);
// The modem steps of an orderly end: on-hook, Class 0, data rate, reset.
void ResetModemForExit();
