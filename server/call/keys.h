// Keys during waits, and abandoning a call.
#pragma once

// Esc twice within one wait stops at once; escCount is the caller's counter.
void ConfirmAbortKey(int& escCount);
// Esc abandons the call; Space during a dial wait interrupts it.
void UserEscapeKey();
// Reports the last modem line and hangs up.
void AbandonCall();
