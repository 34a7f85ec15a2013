// Host mode: TARNO owns the line, waits for a ring or a key, and keeps call
// statistics between runs in TARNO.DAT.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "clock.h"
#include "host_record.h"

HostState& TheHost();

// Reads TARNO.DAT, making a fresh one when it is missing or not exactly one
// record; a file that cannot be made ends the run.
void LoadHostRecord();
// Writes the record; a failed write ends the run as an I/O failure.
void SaveHostRecord();
void ResetStatistics();
void DrawStatusBox();

// "hh:mm:ss" of a time.
std::string ClockText(const LocalTime& t);
