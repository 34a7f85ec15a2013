// Timed events and the idle limit of host mode.
#pragma once

// Shows the minutes to the next event; near an event (or when one was
// missed) it busies out the line, waits for the event and ends the run with
// the event's errorlevel. Ends the run with errorlevel 6 when the idle limit
// is reached. Returns when nothing is due.
void EventCheck();
