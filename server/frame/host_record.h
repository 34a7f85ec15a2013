// TARNO.DAT, host mode's call statistics kept between runs, and what host
// mode keeps during a run. The run owns the state; the counting and the
// quiet save at the run's end are here so that the reception and the exits
// call them directly.
#pragma once
#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "clock.h"

constexpr std::size_t HostRecordSize = 15;
constexpr uint8_t HostRecordMarker = 0x1A;
constexpr uint16_t NoEvent = 0xFFFF;

// The one record of TARNO.DAT. The counters wrap as 16-bit values.
struct HostRecord {
  uint16_t resetTime = 0;  // packed as a DOS file time
  uint16_t resetDate = 0;  // packed as a DOS file date
  uint16_t calls = 0;      // data calls, or voice calls when the modem answers by itself
  uint16_t faxesReceived = 0;
  uint16_t faxesAborted = 0;
  uint16_t crashCalls = 0;
  uint16_t LastEvent = NoEvent;  // minute of day of the event being waited for
};

std::array<uint8_t, HostRecordSize> EncodeHostRecord(const HostRecord& record);
HostRecord DecodeHostRecord(const std::array<uint8_t, HostRecordSize>& bytes);
uint16_t PackDosTime(const LocalTime& t);
uint16_t PackDosDate(const LocalTime& t);

// Everything host mode keeps during a run.
struct HostState {
  HostRecord record;
  int boxX = 1, boxY = 1;  // top-left corner of the status box
  long lastSecond = -1;    // second of day last shown
  int startMinute = 0;     // minute of day the loop began
  // Minutes to the next event as the event check last found them (0: none
  // scheduled, -1: a missed event being caught up).
  int nextEventMinutes = 0;
  // This call's fax is in the aborted count until it is saved.
  bool faxCounted = false;
  // The host loop has begun: from now on the run's end writes the record.
  bool statisticsKept = false;
  std::mt19937 boxRandom;  // where the status box hops to
};

// A reception announced its class: the fax counts as aborted until saved.
void CountFaxStarted(HostState& host);
// A received fax was saved. A reception that never announced its class (the
// modem answered "OK" at once) was never counted as aborted: taking one off
// would count down another call's abort, or wrap the counter.
void CountFaxSaved(HostState& host);

std::string HostDataFileName();
// Writes the whole record; the error number, 0 on success.
int WriteHostRecord(const std::string& name, const HostRecord& record);
// The exit step in host mode once the loop has begun: write the record and
// ignore failures.
void SaveStatisticsQuietly();
