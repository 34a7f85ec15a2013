/*
 * Converts the host statistics record to and from its 15-byte file form: a marker byte followed by
 * seven little-endian 16-bit fields at offsets 1, 3 and so on up to 13. It also packs times and
 * dates in DOS file format, keeps the received and aborted fax counts in step through HostState's
 * faxCounted flag, and writes TARNO.DAT as a whole.
 */
#include "host_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bytes.h"
#include "run.h"

std::array<uint8_t, HostRecordSize> EncodeHostRecord(const HostRecord& r) {
  std::array<uint8_t, HostRecordSize> b{};
  b[0] = HostRecordMarker;
  PutLe16(b, 1, r.resetTime);
  PutLe16(b, 3, r.resetDate);
  PutLe16(b, 5, r.calls);
  PutLe16(b, 7, r.faxesReceived);
  PutLe16(b, 9, r.faxesAborted);
  PutLe16(b, 11, r.crashCalls);
  PutLe16(b, 13, r.LastEvent);
  return b;
}

// Byte 0 is not examined; only the seven fields are read back.
HostRecord DecodeHostRecord(const std::array<uint8_t, HostRecordSize>& b) {
  HostRecord r;
  r.resetTime = GetLe16(b, 1);
  r.resetDate = GetLe16(b, 3);
  r.calls = GetLe16(b, 5);
  r.faxesReceived = GetLe16(b, 7);
  r.faxesAborted = GetLe16(b, 9);
  r.crashCalls = GetLe16(b, 11);
  r.LastEvent = GetLe16(b, 13);
  return r;
}

uint16_t PackDosTime(const LocalTime& t) {
  // The seconds are halved to fit five bits: 13:45:31 packs as (13<<11)|(45<<5)|15 = 26624+1440+15
  // = 28079.
  return static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

uint16_t PackDosDate(const LocalTime& t) {
  // Years before 1980 pack as 0, and the seven-bit mask wraps any year offset above 127.
  int year = t.year < 1980 ? 0 : t.year - 1980;
  return static_cast<uint16_t>(((year & 0x7F) << 9) | (t.month << 5) | t.day);
}

void CountFaxStarted(HostState& host) {
  // The flag keeps a call from being counted as aborted twice.
  if (host.faxCounted) return;
  ++host.record.faxesAborted;
  host.faxCounted = true;
}

void CountFaxSaved(HostState& host) {
  ++host.record.faxesReceived;
  // Only a fax that was counted as started is taken back off the aborted count.
  if (host.faxCounted) --host.record.faxesAborted;
  host.faxCounted = false;
}

std::string HostDataFileName() { return JoinPath(TheRun().config.HomeDir, "TARNO.DAT"); }

int WriteHostRecord(const std::string& name, const HostRecord& record) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  auto bytes = EncodeHostRecord(record);
  ssize_t put = ::write(fd, bytes.data(), bytes.size());
  // A short write has no errno of its own, so it is reported as EIO; a negative result passes on
  // the system's error.
  int error = put == static_cast<ssize_t>(bytes.size()) ? 0 : (put < 0 ? errno : EIO);
  // A close error is reported only when the write itself succeeded, so the first error wins.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The error number is dropped because the run is already ending.
void SaveStatisticsQuietly() { WriteHostRecord(HostDataFileName(), TheRun().host.record); }
