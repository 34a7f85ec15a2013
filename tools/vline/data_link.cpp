#include "data_link.h"

// The modem's training stages are read from its structure: spandsp 0.0.6
// reports no end of training.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
extern "C" {
#include <spandsp.h>
#include <spandsp/expose.h>
}

namespace vline {

namespace {

// Noise decoded as the far carrier stops comes within the block in which
// the receiver notices; this covers a few blocks.
constexpr long kHoldSamples = 8000 * 60 / 1000;

int LinkGetBit(void* user) { return static_cast<DataLink*>(user)->GetBit(); }
void LinkPutBit(void* user, int bit) { static_cast<DataLink*>(user)->PutBit(bit); }
int LinkGetByte(void* user) { return static_cast<DataLink*>(user)->GetByte(); }
void LinkPutByte(void* user, int byte) { static_cast<DataLink*>(user)->PutByte(byte); }

}  // namespace

DataLink::DataLink(bool calling, int bit_rate) {
  modem_ = v22bis_init(nullptr, bit_rate == 1200 ? 1200 : 2400, V22BIS_GUARD_TONE_NONE, calling ? TRUE : FALSE,
                       LinkGetBit, this, LinkPutBit, this);
  tx_ = async_tx_init(nullptr, 8, ASYNC_PARITY_NONE, 1, FALSE, LinkGetByte, this);
  rx_ = async_rx_init(nullptr, 8, ASYNC_PARITY_NONE, 1, FALSE, LinkPutByte, this);
}

DataLink::~DataLink() {
  v22bis_free(modem_);
  async_tx_free(tx_);
  async_rx_free(rx_);
}

logging_state_s* DataLink::logging() { return v22bis_get_logging_state(modem_); }

int DataLink::bit_rate() const { return trained_ ? v22bis_get_current_bit_rate(modem_) : 0; }

bool DataLink::sending() const { return !to_send_.empty() || tx_->bitpos != 0; }

void DataLink::Transmit(int16_t* amp, int len) {
  int n = v22bis_tx(modem_, amp, len);
  for (int i = n; i < len; ++i) amp[i] = 0;
}

void DataLink::Receive(const int16_t* amp, int len) {
  v22bis_rx(modem_, amp, len);
  samples_ += len;
  CheckTrained();
}

void DataLink::CheckTrained() {
  if (trained_) return;
  trained_ = modem_->rx.training == V22BIS_RX_TRAINING_STAGE_NORMAL_OPERATION &&
             modem_->tx.training == V22BIS_TX_TRAINING_STAGE_NORMAL_OPERATION && modem_->rx.signal_present;
}

int DataLink::GetBit() {
  // Between characters the line idles at mark. The modem must never hear
  // "end of data": it would start to shut down.
  if (!trained_ || (to_send_.empty() && tx_->bitpos == 0)) return 1;
  return async_tx_get_bit(tx_);
}

int DataLink::GetByte() {
  if (to_send_.empty()) return SIG_STATUS_END_OF_DATA;
  uint8_t c = static_cast<uint8_t>(to_send_[0]);
  to_send_.erase(0, 1);
  return c;
}

void DataLink::PutBit(int bit) {
  if (bit == SIG_STATUS_CARRIER_DOWN && trained_) {
    carrier_lost_ = true;
    held_.clear();
  }
  // Characters are taken from the moment the receiver is in data mode,
  // which may come before this side's own training ends.
  if (bit < 0 || modem_->rx.training != V22BIS_RX_TRAINING_STAGE_NORMAL_OPERATION) return;
  async_rx_put_bit(rx_, bit);
}

void DataLink::PutByte(int byte) {
  if (byte >= 0 && !carrier_lost_) held_.push_back({static_cast<uint8_t>(byte), samples_});
}

std::string DataLink::TakeReceived() {
  std::string out;
  while (!held_.empty() && samples_ - held_.front().at >= kHoldSamples) {
    out += static_cast<char>(held_.front().byte);
    held_.pop_front();
  }
  return out;
}

}  // namespace vline
