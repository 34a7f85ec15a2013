// The far end as a complete fax machine: spandsp's T.30 terminal sending a
// TIFF file or receiving into one.
#pragma once

#include <cstdint>
#include <string>

#include "far_end.h"

struct fax_state_s;

namespace vline {

struct FaxOutcome {
  bool finished = false;  // phase E reached
  int completion = -1;    // T30_ERR_*
  std::string reason;
  int pages = 0;
  int bit_rate = 0;
  bool fine = false;
  int bad_rows = 0;
};

class FarTerminal : public FarEnd {
 public:
  // bit_rate is the highest the far end takes: 14400, 12000, 9600, 7200,
  // 4800 or 2400. A receiving machine offers the modem family of that rate
  // and refuses the training check of any DCS above it (the sender steps
  // down); a sending machine starts at the top of the family.
  // min_scan_ms is the shortest scan line time it asks of a sender.
  FarTerminal(bool sends, std::string file, int bit_rate, int min_scan_ms, std::string ident,
              int log_level);
  FarTerminal(const FarTerminal&) = delete;
  FarTerminal& operator=(const FarTerminal&) = delete;
  ~FarTerminal() override;

  bool sends() const { return sends_; }
  void Start(bool calling) override;
  void Transmit(int16_t* amp, int len) override;
  void Receive(int16_t* amp, int len) override;
  // The line went dead: ends the session where it stands.
  void Terminate() override;
  bool finished() const override { return outcome_.finished; }
  bool succeeded() const override;
  std::string Describe() const override;
  std::string FailureReason() const override { return outcome_.reason; }
  const FaxOutcome& outcome() const { return outcome_; }

  // Callbacks from T.30.
  void PageDone();
  void SessionDone(int completion);
  void FrameReceived(const uint8_t* msg, int len);

 private:
  void TakeStatistics();

  bool sends_;
  std::string file_;
  int bit_rate_;
  int min_scan_ms_;
  std::string ident_;
  int log_level_;
  fax_state_s* fax_ = nullptr;
  int mute_samples_ = 0;
  FaxOutcome outcome_;
};

}  // namespace vline
