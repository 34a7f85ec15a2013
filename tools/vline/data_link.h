// A data modem connection on the line: spandsp's V.22bis modem (it trains
// itself, at 2400 bit/s or, when either side holds back, 1200) carrying
// start-stop characters (8 data bits, no parity, one stop bit) both ways.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct v22bis_state_s;
struct async_tx_state_s;
struct async_rx_state_s;
struct logging_state_s;

namespace vline {

class DataLink {
 public:
  // calling: the side that dialled. bit_rate: 2400 or 1200, the most this
  // side offers. The answerer's modem starts right after its answer tone;
  // the caller's once that tone has ended.
  DataLink(bool calling, int bit_rate);
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;
  ~DataLink();

  logging_state_s* logging();
  void Transmit(int16_t* amp, int len);
  void Receive(const int16_t* amp, int len);

  // Both directions have finished training; from then on characters flow.
  bool trained() const { return trained_; }
  // The rate both modems settled on (0 before training).
  int bit_rate() const;
  // The far modem's carrier went away after training.
  bool carrier_lost() const { return carrier_lost_; }
  // Characters to send; they go out once the link is trained.
  void Send(const uint8_t* buf, size_t len) { to_send_.append(reinterpret_cast<const char*>(buf), len); }
  bool sending() const;
  // Characters received since the last call.
  std::string TakeReceived();

  // Callbacks from spandsp.
  int GetBit();
  void PutBit(int bit);
  int GetByte();
  void PutByte(int byte);

 private:
  void CheckTrained();

  // Characters wait a moment before they are handed on: when the far
  // carrier stops, the receiver makes a few of noise before it notices.
  struct Held {
    uint8_t byte;
    long at;
  };
  std::deque<Held> held_;
  long samples_ = 0;
  v22bis_state_s* modem_ = nullptr;
  async_tx_state_s* tx_ = nullptr;
  async_rx_state_s* rx_ = nullptr;
  std::string to_send_;
  bool trained_ = false;
  bool carrier_lost_ = false;
};

}  // namespace vline
