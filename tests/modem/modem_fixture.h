// An in-process modem on a memory line, with a clock the test holds and the
// run's end caught as a value.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "console.h"
#include "run_program.h"
#include "exits.h"
#include "host_line.h"
#include "modem_setup.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"

struct RunEnded {
  int code;
};

class ModemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenInit(ScreenOutput::Headless);
    ResetRun();
    TheRun().logs.DateStamp = "03-17-95";
    clock_.Set({1995, 3, 17, 5, 12, 0, 0, 0});
    SetClock(&clock_);
    auto line = std::make_unique<MemoryLine>();
    line_ = line.get();
    line_->rate = 19200;
    AttachLine(port_, std::move(line));
    SetCurrentPort(&port_);
    TheRun().steps.processExit = [](int code) { throw RunEnded{code}; };
    TheRun().steps.resetModem = ResetModemForExit;
    TheRun().config.HomeDir = MakeTempDir("modem");
    OpenLogs();
  }
  void TearDown() override {
    CloseLogs();
    TheRun().steps.processExit = nullptr;
    SetCurrentPort(nullptr);
    SetClock(nullptr);
  }
  // Answers each command line the program sends with the next of replies
  // (an empty reply: no answer).
  void Answer(std::vector<std::string> replies) {
    replies_ = std::move(replies);
    line_->onWrite = [this](MemoryLine& line, std::string_view bytes) {
      pending_ += bytes;
      std::size_t cr;
      while ((cr = pending_.find('\r')) != std::string::npos) {
        commands_.push_back(pending_.substr(0, cr));
        pending_.erase(0, cr + 1);
        if (next_ < replies_.size()) line.Feed(replies_[next_++]);
      }
    };
  }
  std::string LogText() {
    if (TheRun().logs.activity) std::fflush(TheRun().logs.activity);
    return ReadFile(TheRun().logs.activityName);
  }
  // Every row of the screen, so tests can look for console text.
  std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= Screen().ScreenRows; ++row) text += RowText(row) + "\n";
    return text;
  }
  double Seconds() { return ClockSeconds(); }

  ManualClock clock_;
  SerialPort port_;
  MemoryLine* line_ = nullptr;
  std::vector<std::string> replies_, commands_;
  std::string pending_;
  std::size_t next_ = 0;
};
