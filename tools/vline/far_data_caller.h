// The far end as a data caller: a V.22bis modem that dials, waits for the
// answer tone, trains, and then behaves as a person at a terminal would. It
// prints each line of text it receives; after the first one it presses Esc
// (what a board's greeting asks for) once; it hangs up when the answering
// modem's carrier goes, or when nothing has come for a while after its key.
#pragma once

#include <memory>
#include <string>

#include "data_link.h"
#include "far_end.h"

struct modem_connect_tones_rx_state_s;

namespace vline {

class FarDataCaller : public FarEnd {
 public:
  // bit_rate: 2400 or 1200, the most the caller's modem offers.
  FarDataCaller(int bit_rate, int log_level);
  FarDataCaller(const FarDataCaller&) = delete;
  FarDataCaller& operator=(const FarDataCaller&) = delete;
  ~FarDataCaller() override;

  void Start(bool calling) override;
  void Transmit(int16_t* amp, int len) override;
  void Receive(int16_t* amp, int len) override;
  void Terminate() override;
  bool finished() const override { return finished_; }
  bool succeeded() const override { return finished_ && rate_ > 0; }
  std::string Describe() const override;
  std::string FailureReason() const override { return reason_; }

  void Tone(int tone);

 private:
  void HangUp(const std::string& reason);
  void TakeText();
  double Seconds() const { return static_cast<double>(samples_) / 8000.0; }

  int bit_rate_;
  int log_level_;
  modem_connect_tones_rx_state_s* tone_rx_ = nullptr;
  std::unique_ptr<DataLink> link_;
  bool started_ = false;
  bool heard_tone_ = false;
  bool finished_ = false;
  std::string reason_;
  long samples_ = 0;
  double link_started_ = 0;
  int rate_ = 0;
  std::string line_;  // the text line being received
  size_t received_ = 0;
  size_t sent_ = 0;
  bool key_sent_ = false;
  double last_heard_ = 0;
};

}  // namespace vline
