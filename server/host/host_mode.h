// Host mode: TARNO owns the line, waits for a ring or a key, and keeps call
// statistics between runs in TARNO.DAT.
#pragma once
#include <array>
#include <cstdint>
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
};
HostState& TheHost();
void ResetHost();

std::string HostDataFileName();
// Reads TARNO.DAT, making a fresh one when it is missing or not exactly one
// record; a file that cannot be made ends the run.
void LoadHostRecord();
// Writes the record; a failed write ends the run as an I/O failure.
void SaveHostRecord();
// The exit step: write the record and ignore failures.
void SaveStatisticsQuietly();
void ResetStatistics();
void DrawStatusBox();
// Registers the statistics steps other parts of the run call.
void RegisterHostHooks();
// The job of a host, ring or /INIT run: the modem initialised, then the
// wait for calls, keys and events until the run ends. Never returns.
[[noreturn]] void HostLoop();

// "hh:mm:ss" of a time.
std::string ClockText(const LocalTime& t);
