// Time of day, delays and idling. Every wait in the programs asks the one
// current Clock, so that tests can run minutes of modem time in microseconds.
#pragma once
#include <cstdint>

struct LocalTime {
  int year = 1980, month = 1, day = 1;  // month 1-12
  int weekday = 0;                      // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Blocks for ms milliseconds.
  virtual void Sleep(int ms) = 0;
  // Idles for at most ms milliseconds, returning early when a registered
  // input (port, keyboard) has something to read.
  virtual void Idle(int ms) = 0;
};

// The clock every helper below uses; the system clock unless a test set one.
Clock& CurrentClock();
void SetClock(Clock* clock);  // nullptr restores the system clock

// Inputs that end an Idle early (a port's descriptor, the keyboard).
void RegisterWakeFd(int fd);
void UnregisterWakeFd(int fd);

// Whole seconds since midnight.
long SecondsOfDay();
// Seconds since midnight with hundredths.
double ClockSeconds();
void DelayMs(int milliseconds);
// Called on every pass of a waiting loop: sleeps until input or a short tick.
void GiveTimeSlice();
// The same for a loop that has nothing to do before longestMs have passed.
void GiveTimeSlice(int longestMs);
// Runs at the start of every GiveTimeSlice: the keyboard takes in the bytes
// waiting for it, so that unread keys cannot cut every idle short.
void SetIdleHook(void (*hook)());
// Elapsed seconds between two times of day, across midnight.
long ElapsedSeconds(long from, long to);

// A clock that only moves when told to; Sleep and Idle advance it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(LocalTime start = {}) : now_(start) {}
  LocalTime Now() override { return now_; }
  void Sleep(int ms) override { Advance(ms); }
  void Idle(int ms) override { Advance(ms); }
  void Advance(int64_t ms);
  void Set(const LocalTime& t) { now_ = t; }

 private:
  LocalTime now_;
  int64_t subMs_ = 0;
};
