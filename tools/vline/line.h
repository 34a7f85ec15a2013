// The simulated phone line: modem A (the DTE's), the far end, 8 kHz audio in
// 20 ms blocks with a fixed one-way delay, paced at a multiple of real time,
// and the call itself from ringing or dialling to hang-up.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "far_end.h"
#include "modem_end.h"

namespace vline {

struct LineOptions {
  enum class Far { kSend, kReceive, kModem, kData };
  std::string pty;
  int rfc2217_port = -1;  // -1: no TCP side
  double speed = 1.0;
  int delay_ms = 60;
  Far far = Far::kSend;
  std::string far_file;  // TIFF for kSend and kReceive
  std::string far_pty;   // second modem's link for kModem
  int far_data_rate = 2400;  // the data caller's most, kData
  bool far_calls = true;
  int bit_rate = 14400;
  int min_scan_ms = 0;
  std::string ident = "555 0100";
  double timeout = 0;  // real seconds, 0: none
  int log_level = 0;
  std::string classes = "0,1,1.0,2,2.0";  // what AT+FCLASS=? answers
};

class Line {
 public:
  explicit Line(LineOptions options);
  bool Open(std::string* error);
  // Runs one call to its end; returns the process exit code.
  int Run(const volatile std::sig_atomic_t* stop);
  std::string Summary() const;
  // Where the DTEs find their modems, printed once the line is up.
  std::string ReadyText();

 private:
  enum class Call { kIdle, kRinging, kConnected, kClearing, kEnded };
  using Clock = double;  // seconds of line time

  Clock Now() const { return static_cast<double>(samples_) / 8000.0; }
  void Block();
  void ServeIo(double wait_seconds);
  void Events();
  void TerminalEvents();
  void TerminalSetUp(bool dialled, const std::string& number, bool answered);
  void TerminalClearDown(bool a_hung_up);
  void ModemEvents();
  void ModemClearDown(ModemEnd* const modems[2], bool hung_up[2]);
  void Ring(ModemEnd& callee);
  void Connect();
  void DropRinging();
  bool Succeeded() const;

  LineOptions options_;
  const volatile std::sig_atomic_t* stop_ = nullptr;
  ModemEnd a_{"A"};
  std::unique_ptr<ModemEnd> b_;
  std::unique_ptr<FarEnd> far_;
  std::deque<int16_t> a_to_far_;
  std::deque<int16_t> far_to_a_;
  uint64_t samples_ = 0;

  Call call_ = Call::kIdle;
  ModemEnd* caller_ = nullptr;  // with a far modem: who dialled
  ModemEnd* callee_ = nullptr;
  bool a_on_line_ = false;
  bool far_on_line_ = false;
  Clock ring_start_ = -1;
  Clock next_ring_ = 0;
  Clock ri_off_ = 0;
  Clock connected_at_ = 0;
  Clock clear_at_ = 0;
  Clock ended_at_ = 0;
  ModemEnd* cleared_by_ = nullptr;  // who hung up first; null: the far terminal
  bool was_connected_ = false;
  bool timed_out_ = false;
  bool interrupted_ = false;
  double last_dte_input_ = 0;  // real seconds
};

}  // namespace vline
