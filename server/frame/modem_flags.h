// Flags of the current call that the modem's response reader obeys; the run
// owns them, so they outlive every single wait.
#pragma once
#include <cstdint>

struct ModemFlags {
  bool ShortWait = false;        // a wait that may legitimately see no answer
  bool ResponseArrived = true;   // false after a ShortWait that saw none
  bool LiveAbort = false;        // "RING" or "ERROR" mid-call ends the run
  bool LastCommandOk = false;    // result of the last set-up command
  uint8_t lastByte = 0;          // last byte received, kept between calls
};
