/*
 * Presents one SerialPort at a time, the current port, behind free functions that delegate to its
 * HostLine. PortSpecify parses the specification, chooses and opens the line, and attaches it.
 * PortSetRate then marks the port open. Reads go through Fill, which refills the received buffer
 * from the line only after readPos has used all of it. Whenever the line's wake descriptor
 * changes, it is re-registered with the clock. An atexit hook flushes and closes the program's own
 * port.
 */
#include "serial_port.h"

#include <algorithm>
#include <cstdlib>

#include "clock.h"
#include "strings.h"

namespace {

// Never destroyed: it may hold a line until the process ends, and must not
// outlive the clock's list of wake descriptors at exit.
SerialPort* programPort = new SerialPort;
// Points at the program's port unless SetCurrentPort chose another.
SerialPort* current = programPort;
// Guards the atexit registration, so CloseAtExit is registered at most once.
bool closeAtExitSet = false;

constexpr std::size_t DriverIdLength = 67;
constexpr long MsPerDay = 86400L * 1000;

// Milliseconds since local midnight, from the current clock, so it wraps to 0 each day.
long MsOfDay() {
  LocalTime t = CurrentClock().Now();
  return ((t.hour * 60L + t.minute) * 60L + t.second) * 1000L + t.hundredths * 10L;
}

// Does nothing when the descriptor is unchanged. A line that reports -1, such as a failed network
// line, is unregistered.
void SyncWakeFd(SerialPort& p) {
  int fd = p.line ? p.line->WakeFd() : -1;
  if (fd == p.wakeFd) return;
  if (p.wakeFd >= 0) UnregisterWakeFd(p.wakeFd);
  if (fd >= 0) RegisterWakeFd(fd);
  p.wakeFd = fd;
}

void DropLine(SerialPort& p) {
  if (p.wakeFd >= 0) UnregisterWakeFd(p.wakeFd);
  p.wakeFd = -1;
  p.line.reset();
  p.received.clear();
  p.readPos = 0;
}

// Counts silence in DataMode as idle polls (see IdlePollMs).
void CountIdle(SerialPort& p, bool gotData) {
  long now = MsOfDay();
  // A negative idleMark means no mark has been set yet. Data, or leaving DataMode, restarts the
  // count from now.
  if (gotData || !p.DataMode || p.idleMark < 0) {
    p.idleMark = now;
    return;
  }
  long elapsed = now - p.idleMark;
  // Across midnight: a mark at 86,399,900 and now at 100 gives -86,399,800, which becomes 200.
  if (elapsed < 0) elapsed += MsPerDay;
  long units = elapsed / IdlePollMs;
  if (units <= 0) return;
  p.IdlePolls = static_cast<uint16_t>(std::min<long>(p.IdlePolls + units, 0xFFFF));
  // Moves the mark only by whole units, so a partial unit carries over: 2.5 units elapsed adds 2
  // polls and leaves half a unit counting.
  p.idleMark = (p.idleMark + units * IdlePollMs) % MsPerDay;
}

// Takes what the line has received into the port's buffer.
bool Fill(SerialPort& p) {
  // Unread bytes are served first; the line is read only once the buffer is used up.
  if (p.readPos < p.received.size()) return true;
  p.received.clear();
  p.readPos = 0;
  if (!p.line) return false;
  p.line->Read(p.received);
  // Clamped because TxPending holds only 16 bits.
  p.TxPending = static_cast<uint16_t>(std::min<std::size_t>(p.line->Pending(), 0xFFFF));
  SyncWakeFd(p);
  bool got = !p.received.empty();
  CountIdle(p, got);
  return got;
}

// Bytes a line still holds back go out however the program ends.
void CloseAtExit() {
  // PortClose acts on the current port, so the program's port is made current for the call and the
  // previous choice is put back afterwards.
  SerialPort* was = current;
  current = programPort;
  PortClose();
  current = was;
}

PortStatus Fatal(const std::string& message) { return {false, std::string(PortFatalPrefix) + message}; }

}  // namespace

SerialPort::~SerialPort() { DropLine(*this); }

SerialPort& CurrentPort() { return *current; }
// Passing null returns to the program's port.
void SetCurrentPort(SerialPort* port) { current = port ? port : programPort; }

void AttachLine(SerialPort& port, std::unique_ptr<HostLine> line) {
  // Dropping first unregisters the old wake descriptor and discards bytes buffered from the old
  // line.
  DropLine(port);
  port.line = std::move(line);
  if (port.line) {
    port.location = port.line->Location();
    port.DriverId = CutTo(port.line->Description(), DriverIdLength);
  }
  SyncWakeFd(port);
}

PortStatus PortSpecify(std::string_view portSpec) {
  SerialPort& p = CurrentPort();
  // Refused while open, which PortSetRate sets and PortClose clears.
  if (p.open) return Fatal("Port already in use");
  ParsedPortSpec parsed = ParsePortSpec(portSpec);
  if (!parsed.ok) return Fatal(parsed.error);
  HostLineChoice choice = ChooseHostLine(parsed);
  if (!choice.error.empty()) return Fatal(choice.error);
  OpenedLine opened = OpenHostLine(choice.location);
  if (!opened.line) return Fatal("Cannot open port [" + choice.location + "]: " + opened.error);

  // If registration fails, the flag stays false and a later PortSpecify tries again.
  if (!closeAtExitSet) closeAtExitSet = std::atexit(CloseAtExit) == 0;
  AttachLine(p, std::move(opened.line));
  p.portSpec = parsed.portSpec;
  p.driver = parsed.driver;
  p.address = parsed.address;
  p.irq = parsed.irq;
  p.picMask = parsed.picMask;
  p.secondPic = parsed.secondPic;
  p.fossilPort = parsed.fossilPort;
  p.x00 = false;
  return {};
}

bool PortSetRate(uint32_t rate) {
  SerialPort& p = CurrentPort();
  if (!p.line) return false;
  // Bytes that came before a change belong to the old rate: the buffer
  // starts empty, and what arrives from now on is kept. When an open port
  // already runs at the rate nothing changes, and what waits (a caller's
  // first keys after CONNECT) stays.
  const bool unchanged = p.open && p.line->Rate() == rate;
  if (!unchanged) {
    p.line->DiscardInput();
    p.received.clear();
    p.readPos = 0;
  }
  // An unchanged rate skips SetRate and counts as success. DTR is raised in either case.
  bool ok = unchanged || p.line->SetRate(rate);
  p.line->SetDtr(true);
  p.open = true;
  SyncWakeFd(p);
  return ok;
}

uint32_t PortGetRate() {
  SerialPort& p = CurrentPort();
  return p.line ? p.line->Rate() : 0;
}

bool PortBytesWaiting() { return Fill(CurrentPort()); }

bool PortReceive(uint8_t& byte) {
  SerialPort& p = CurrentPort();
  if (!Fill(p)) return false;
  // Fill returned true, so readPos is inside the buffer.
  byte = static_cast<uint8_t>(p.received[p.readPos++]);
  return true;
}

// The view points into the port's buffer. It is valid only until the next call that refills or
// clears it.
std::span<const uint8_t> PortReceived() {
  SerialPort& p = CurrentPort();
  if (!Fill(p)) return {};
  return {reinterpret_cast<const uint8_t*>(p.received.data()) + p.readPos, p.received.size() - p.readPos};
}

void PortSkip(std::size_t count) {
  SerialPort& p = CurrentPort();
  // Clamped so skipping past the end just empties what is left.
  p.readPos = std::min(p.readPos + count, p.received.size());
}

bool PortPeek(uint8_t& byte) {
  SerialPort& p = CurrentPort();
  if (!Fill(p)) return false;
  byte = static_cast<uint8_t>(p.received[p.readPos]);
  return true;
}

void PortSend(uint8_t byte) {
  char c = static_cast<char>(byte);
  PortSend(std::string_view(&c, 1));
}

void PortSend(std::string_view bytes) {
  SerialPort& p = CurrentPort();
  if (!p.line) return;
  p.line->Write(bytes);
  p.TxPending = static_cast<uint16_t>(std::min<std::size_t>(p.line->Pending(), 0xFFFF));
}

std::size_t PortQueued() {
  SerialPort& p = CurrentPort();
  return p.line ? p.line->Queued() : 0;
}

void PortFlush() {
  SerialPort& p = CurrentPort();
  if (!p.line) return;
  p.line->Flush();
  p.TxPending = static_cast<uint16_t>(std::min<std::size_t>(p.line->Pending(), 0xFFFF));
  SyncWakeFd(p);
}

bool PortCarrier() {
  SerialPort& p = CurrentPort();
  return p.line && p.line->Carrier();
}

void PortDtr(bool on) {
  SerialPort& p = CurrentPort();
  if (p.line) p.line->SetDtr(on);
}

bool PortClearToSend() {
  SerialPort& p = CurrentPort();
  return p.line && p.line->ClearToSend();
}

bool PortRing() {
  SerialPort& p = CurrentPort();
  return p.line && p.line->Ring();
}

void PortSoftFlow() {}
void PortHardFlow() {}

void PortClose() {
  SerialPort& p = CurrentPort();
  // Flushes first, so bytes held back leave before the line is destroyed.
  if (p.line) p.line->Flush();
  DropLine(p);
  p.open = false;
  p.TxPending = 0;
}

bool PortWaitForInput(int ms) {
  if (PortBytesWaiting()) return true;
  // Checks again after idling for up to ms, so input that arrives meanwhile is reported.
  CurrentClock().Idle(ms);
  return PortBytesWaiting();
}

std::string PortFault() {
  SerialPort& p = CurrentPort();
  return p.line ? p.line->Fault() : std::string{};
}
