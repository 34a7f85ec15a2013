/*
 * Watches the clock in host mode for the idle limit and the configured timed events. EventCheck
 * works out the minutes to each event across midnight, picks the nearest, and keeps the host
 * record's LastEvent naming the event being waited for. If that record still names another event
 * when a different one becomes nearest, the named event was passed over and runs at once. Within
 * three minutes of an event, PendingEvent busies out the line, waits, clears LastEvent and ends
 * the run with the event's errorlevel.
 */
#include "events.h"

#include "clock.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "host_mode.h"
#include "modem_setup.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

constexpr int MinutesPerDay = 1440;
constexpr int PendingMinutes = 3;  // the line goes out of service this close to an event
constexpr int MissedEvent = -1;
constexpr uint8_t PanelAttr = 31;
constexpr uint8_t ValueAttr = 30;
constexpr uint8_t BoxValueAttr = 27;
constexpr int KeyEsc = 27;

int MinuteOfDay(const LocalTime& t) { return t.hour * 60 + t.minute; }

std::string Two(int n) { return ZeroPad(NumberToText(n), 2); }

[[noreturn]] void IdleLimitReached() {
  FillScreen(ColourPlain, 0xFF);
  HeaderPanel();
  ConsoleWriteLine("Idle time limit reached.");
  LogPlain("");
  LogEvent("idle [" + NumberToText(TheRun().config.IdleLimit) + "] minutes");
  BusyOut();
  ExitWithErrorlevel(Errorlevel::HostIdleLimit);
}

void DrawPendingPanel(uint8_t errorlevel, int eventMinutes) {
  FillScreen(25, 0xB1);
  ClearConsole();
  HeaderPanel();
  BeginScreenUpdate();
  DrawBox(1, 1, 25, 7, PanelAttr, 2);
  WriteAt(9, 1, PanelAttr, "\xCB");
  WriteAt(3, 2, PanelAttr, "TARNO \xBA  Pending Event");
  WriteAt(1, 3, PanelAttr, "\xCC" + RepeatChar('\xCD', 7) + "\xCA" + RepeatChar('\xCD', 17) + "\xB9");
  WriteAt(3, 4, PanelAttr, "Errorlevel");
  WriteAt(3, 5, PanelAttr, "Event Time");
  WriteAt(3, 6, PanelAttr, "Current Time");
  WriteAt(1, 7, PanelAttr, "\xCC" + RepeatChar('\xCD', 25) + "\xB9");
  WriteAt(3, 8, PanelAttr, "[Esc] Exit Program");
  WriteAt(4, 8, ColourFrame, "Esc");
  WriteAt(34, 4, ColourBanner, " No calls currently being accepted ");
  WriteAt(23, 4, ValueAttr, BlankPad(NumberToText(errorlevel), 3));
  // The time is shown with ":59" because the exit comes in the event minute's last second; 605
  // minutes gives "10:05:59".
  WriteAt(18, 5, ValueAttr, Two(eventMinutes / 60) + ":" + Two(eventMinutes % 60) + ":59");
  EndScreenUpdate();
}

// The line stays out of service until the event's last second (a missed
// event runs at once), then the run ends with its errorlevel.
[[noreturn]] void PendingEvent(const EventEntry& entry, bool missed) {
  DrawPendingPanel(entry.errorlevel, entry.minutes);
  BusyOut();
  int eventMinute = entry.minutes;
  if (missed) {
    ConsoleWriteLine("CATCHING UP ON MISSED EVENT...");
    // A missed event takes the current minute, so the loop below breaks on its first clock check.
    eventMinute = MinuteOfDay(CurrentClock().Now());
  }
  long shown = -1;
  for (;;) {
    if (KeyWaiting()) {
      if (ReadKeyCode() == KeyEsc) {
        ConsoleWriteLine("Program aborted.");
        Terminate(Errorlevel::Ended);
      }
      // Keys other than Esc are read and dropped.
      continue;
    }
    LocalTime now = CurrentClock().Now();
    long second = now.hour * 3600L + now.minute * 60L + now.second;
    if (second != shown) {
      WriteAt(18, 6, ValueAttr, ClockText(now));
      shown = second;
    }
    if (MinuteOfDay(now) == eventMinute && (now.second == 59 || missed)) break;
    GiveTimeSlice();
  }
  // LastEvent is cleared and saved before exiting, so the next run does not take this event for a
  // missed one.
  TheHost().record.LastEvent = NoEvent;
  SaveHostRecord();
  LogPlain("");
  LogEvent("event exit with errorlevel [" + NumberToText(entry.errorlevel) + "]");
  Terminate(entry.errorlevel);
}

}  // namespace

void EventCheck() {
  Run& run = TheRun();
  Config& config = run.config;
  HostState& host = TheHost();
  if (config.EventCount == 0) WriteAt(host.boxX + 19, host.boxY + 11, BoxValueAttr, "None scheduled");
  int now = MinuteOfDay(CurrentClock().Now());
  if (config.IdleLimit > 0) {
    // The idle time wraps past midnight: a start at minute 1438 and now at minute 3 gives 5.
    // HostPass calls this every ten seconds, so the equality test is met within the limit minute.
    int idle = now - host.startMinute;
    if (idle < 0) idle += MinutesPerDay;
    if (idle == config.IdleLimit) IdleLimitReached();
  }
  if (config.EventCount == 0) return;

  for (int i = 0; i < config.EventCount; ++i) {
    EventEntry& e = config.EventTable[static_cast<std::size_t>(i)];
    int until = e.minutes - now;
    // At 23:50 (minute 1430), an event at minute 10 is 20 minutes away; an event in the current
    // minute is 0.
    if (until < 0) until += MinutesPerDay;
    e.working = static_cast<uint16_t>(until);
  }
  int next = 0;
  int best = MinutesPerDay;
  for (int i = 0; i < config.EventCount; ++i) {
    int until = config.EventTable[static_cast<std::size_t>(i)].working;
    // The strict comparison keeps the first of equal entries.
    if (until < best) {
      best = until;
      next = i;
    }
  }
  int minutes = best;
  uint16_t& last = host.record.LastEvent;
  // LastEvent holds an event's minute, not its index. When it is set and differs from the nearest
  // event, the entry it names is chosen with MissedEvent, and among duplicate minutes the last
  // match wins.
  if (config.EventTable[static_cast<std::size_t>(next)].minutes != last) {
    if (last != NoEvent) {
      for (int i = 0; i < config.EventCount; ++i) {
        if (config.EventTable[static_cast<std::size_t>(i)].minutes == last) {
          next = i;
          minutes = MissedEvent;
        }
      }
    }
    last = config.EventTable[static_cast<std::size_t>(next)].minutes;
    SaveHostRecord();
  }
  host.nextEventMinutes = minutes;
  WriteAt(host.boxX + 20, host.boxY + 11, BoxValueAttr, BlankPad(NumberToText(minutes), 5) + " minutes");
  // MissedEvent (-1) is also below PendingMinutes, so a missed event always goes to PendingEvent.
  if (minutes < PendingMinutes) PendingEvent(config.EventTable[static_cast<std::size_t>(next)], minutes == MissedEvent);
}
