// Host mode in process: a memory-line modem, a clock the test holds, a host
// run's statistics hooks, and the run's end caught as a value.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host_mode.h"
#include "modem_fixture.h"
#include "panel.h"

// A clock that types keys when it reaches a time of day.
class TypingClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  void Idle(int ms) override {
    ManualClock::Idle(ms);
    LocalTime t = Now();
    if (!keys.empty() && t.hour * 3600L + t.minute * 60L + t.second >= keyAt) {
      for (int row = 1; row <= Screen().ScreenRows; ++row) rowsAtKey.push_back(RowText(row));
      InjectKeyBytes(keys);
      keys.clear();
    }
  }
  long keyAt = 0;
  std::string keys;
  std::vector<std::string> rowsAtKey;  // the screen as the keys were typed
};

class HostFixture : public ModemFixture {
 protected:
  void SetUp() override {
    ModemFixture::SetUp();
    // Fifty rows, so that a call's console lines stay on the screen.
    ScreenInit(ScreenOutput::Headless, 50);
    SetFiftyLines(true);
    commands_.clear();
    pending_.clear();
    next_ = 0;
    ::Run& run = TheRun();
    run.state.RunMode = HostMode;
    run.config.PortName = "COM2";
    // As the host loop does when it begins: the run's end saves the record.
    run.host.statisticsKept = true;
  }
  static int EndCode(const std::function<void()>& body) {
    try {
      body();
    } catch (const RunEnded& end) {
      return end.code;
    }
    return -1;
  }
  void At(int hour, int minute, int second) { clock_.Set({1995, 3, 17, 5, hour, minute, second, 0}); }
  void AddEvent(int hour, int minute, int level) {
    Config& config = TheRun().config;
    config.EventTable[config.EventCount++] = {static_cast<uint16_t>(hour * 60 + minute), static_cast<uint8_t>(level), 0};
  }
  // The state AnswerCall leaves for a data caller: the call's screen and
  // its connect line.
  void Connected(const std::string& line) {
    SessionPanel();
    TheRun().state.LastResponse = line;
    TheRun().call.fax.BitRate = 0;
  }
  std::string DataFile() { return ReadFile(HostDataFileName()); }
  std::string BoardScript() { return ReadFile(TheRun().config.HomeDir + "/DOBBS.SH"); }
  std::string Exebbs() { return "sh " + TheRun().config.HomeDir + "/EXEBBS.SH"; }
  bool OnScreen(const std::string& text) { return ScreenText().find(text) != std::string::npos; }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
  }
};
