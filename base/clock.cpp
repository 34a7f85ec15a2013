/*
 * Routes every time query, delay and idle through one replaceable Clock pointer, which defaults to
 * a system clock built on the real-time clock and local time. Idling polls the registered wake
 * descriptors, so a wait ends as soon as input arrives, and an optional hook runs before each
 * idle. ManualClock carries milliseconds through hundredths, seconds, minutes, hours and calendar
 * days, so tests can step time without sleeping.
 */
#include "clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Length of one idle tick: short enough that displays stay live, long enough
// that a waiting program uses next to no processor time.
constexpr int IdleTickMs = 20;

// Never destroyed: a port closed by an exit handler unregisters its
// descriptor after static objects are gone.
std::vector<int>& WakeFds() {
  static auto* fds = new std::vector<int>;
  return *fds;
}

class SystemClock : public Clock {
 public:
  LocalTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.weekday = parts.tm_wday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    // tv_nsec divided by 10,000,000 gives 0-99, so 999,999,999 ns becomes 99.
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
  }
  void Sleep(int ms) override {
    if (ms <= 0) return;
    timespec req{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into req, so a sleep interrupted by a signal
    // resumes for only what is left.
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
  }
  void Idle(int ms) override {
    std::vector<pollfd> p;
    for (int fd : WakeFds()) p.push_back({fd, POLLIN, 0});
    // With no wake descriptors, poll simply waits out the timeout; a negative value would wait
    // forever, hence the clamp to 0.
    poll(p.data(), p.size(), std::max(ms, 0));
  }
};

SystemClock systemClock;
Clock* current = &systemClock;
void (*idleHook)() = nullptr;

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not; month must be 1-12 to index the table.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Clock& CurrentClock() { return *current; }
void SetClock(Clock* clock) { current = clock ? clock : &systemClock; }

void RegisterWakeFd(int fd) {
  auto& fds = WakeFds();
  if (fd >= 0 && std::find(fds.begin(), fds.end(), fd) == fds.end()) fds.push_back(fd);
}

void UnregisterWakeFd(int fd) {
  auto& fds = WakeFds();
  fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

long SecondsOfDay() {
  LocalTime t = current->Now();
  return t.hour * 3600L + t.minute * 60L + t.second;
}

double ClockSeconds() {
  LocalTime t = current->Now();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

void DelayMs(int milliseconds) {
  if (milliseconds > 0) current->Sleep(milliseconds);
}

void SetIdleHook(void (*hook)()) { idleHook = hook; }

void GiveTimeSlice() { GiveTimeSlice(IdleTickMs); }

void GiveTimeSlice(int longestMs) {
  if (idleHook) idleHook();
  current->Idle(longestMs);
}

long ElapsedSeconds(long from, long to) {
  long d = to - from;
  // Example: from 86390 (23:59:50) to 5 gives -86385, plus 86400 is 15 seconds; this assumes less
  // than a day passed.
  return d < 0 ? d + 86400 : d;
}

void ManualClock::Advance(int64_t ms) {
  subMs_ += ms;
  // Milliseconds below one hundredth stay in subMs_, so ten calls of Advance(1) add exactly one
  // hundredth.
  int64_t hundredths = now_.hundredths + subMs_ / 10;
  subMs_ %= 10;
  int64_t seconds = now_.second + hundredths / 100;
  now_.hundredths = static_cast<int>(hundredths % 100);
  int64_t minutes = now_.minute + seconds / 60;
  now_.second = static_cast<int>(seconds % 60);
  int64_t hours = now_.hour + minutes / 60;
  now_.minute = static_cast<int>(minutes % 60);
  int64_t days = hours / 24;
  now_.hour = static_cast<int>(hours % 24);
  while (days-- > 0) {
    now_.weekday = (now_.weekday + 1) % 7;
    if (++now_.day > DaysInMonth(now_.year, now_.month)) {
      now_.day = 1;
      if (++now_.month > 12) {
        now_.month = 1;
        ++now_.year;
      }
    }
  }
}
