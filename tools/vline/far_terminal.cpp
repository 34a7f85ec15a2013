/*
 * Wraps spandsp's fax terminal as a far end that sends or receives a TIFF file, and caps the rate
 * it accepts. Start builds and configures the T.30 session; after that Transmit and Receive move
 * audio through it, and the T.30 callbacks report each page, each incoming frame and the end of
 * the session. A receiving machine watches every incoming DCS and, when it asks for more than
 * bit_rate_, blanks the audio it hears for 2.5 s so the training check is lost. Transfer
 * statistics are copied into outcome_ at each page and at phase E.
 */
#include "far_terminal.h"

#include <algorithm>

extern "C" {
#include <spandsp.h>
}

#include "log.h"

namespace vline {

namespace {

int OnPhaseD(t30_state_t*, void* user_data, int) {
  static_cast<FarTerminal*>(user_data)->PageDone();
  return T30_ERR_OK;
}

void OnPhaseE(t30_state_t*, void* user_data, int completion) {
  static_cast<FarTerminal*>(user_data)->SessionDone(completion);
}

void OnFrame(t30_state_t*, void* user_data, int incoming, const uint8_t* msg, int len) {
  // The length check guarantees that msg[4], the octet DcsBitRate reads, exists.
  if (incoming && len >= 5) static_cast<FarTerminal*>(user_data)->FrameReceived(msg, len);
}

// A DIS names modem families, not rates: the family that holds bit_rate.
int ModemsUpTo(int bit_rate) {
  // For example 9600 gives V.27ter and V.29, so the sender may still choose 12000 or 14400 only
  // when the family allows it; the DCS check in FrameReceived refuses anything above bit_rate_.
  if (bit_rate >= 12000) return T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
  if (bit_rate >= 7200) return T30_SUPPORT_V27TER | T30_SUPPORT_V29;
  return T30_SUPPORT_V27TER;
}

// The bit rate a DCS asks for (T.30 bits 11-14), 0 when unknown.
int DcsBitRate(uint8_t octet) {
  switch (octet & 0x3C) {
    case 0x00: return 2400;
    case 0x08: return 4800;
    case 0x0C: case 0x2C: return 7200;
    case 0x04: case 0x24: return 9600;
    case 0x18: case 0x28: return 12000;
    case 0x10: case 0x20: return 14400;
    default: return 0;
  }
}

// The training check that follows a DCS lasts 1.5 s; the far machine hears
// silence for this long instead, finds no TCF and answers FTT.
constexpr int kMuteSamples = 8000 * 5 / 2;

}  // namespace

FarTerminal::FarTerminal(bool sends, std::string file, int bit_rate, int min_scan_ms,
                         std::string ident, int log_level)
    : sends_(sends),
      file_(std::move(file)),
      bit_rate_(bit_rate),
      min_scan_ms_(min_scan_ms),
      ident_(std::move(ident)),
      log_level_(log_level) {}

FarTerminal::~FarTerminal() {
  if (fax_ != nullptr) fax_free(fax_);
}

void FarTerminal::Start(bool calling) {
  fax_ = fax_init(nullptr, calling ? TRUE : FALSE);
  fax_set_transmit_on_idle(fax_, TRUE);
  t30_state_t* t30 = fax_get_t30_state(fax_);
  SetUpSpanLog(fax_get_logging_state(fax_), "far", log_level_);
  SetUpSpanLog(t30_get_logging_state(t30), "far", log_level_);
  t30_set_tx_ident(t30, ident_.c_str());
  // The emulated modems offer no error correction either.
  t30_set_ecm_capability(t30, FALSE);
  t30_set_supported_modems(t30, ModemsUpTo(bit_rate_));
  t30_set_minimum_scan_line_time(t30, min_scan_ms_);
  t30_set_supported_resolutions(t30, T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_FINE_RESOLUTION);
  if (sends_)
    t30_set_tx_file(t30, file_.c_str(), -1, -1);
  else
    t30_set_rx_file(t30, file_.c_str(), -1);
  t30_set_phase_d_handler(t30, OnPhaseD, this);
  t30_set_phase_e_handler(t30, OnPhaseE, this);
  // Only a receiver refuses training, so only it needs to see frames as they arrive.
  if (!sends_) t30_set_real_time_frame_handler(t30, OnFrame, this);
}

void FarTerminal::FrameReceived(const uint8_t* msg, int len) {
  // A DCS above the rate the machine stands for: its training check is
  // not heard, so the sender steps down as after any failed training.
  if ((msg[2] & 0xFE) != 0x82 || len < 5) return;
  // For example a DCS asking 14400 against bit_rate_ 9600 starts the muting; one asking 9600
  // passes.
  int rate = DcsBitRate(msg[4]);
  if (rate > bit_rate_) {
    // 20000 samples, 125 line blocks of 160; a later DCS above the rate restarts the count.
    mute_samples_ = kMuteSamples;
    Log("far end refuses training at " + std::to_string(rate) + " bit/s");
  }
}

void FarTerminal::Transmit(int16_t* amp, int len) {
  int n = fax_ != nullptr ? fax_tx(fax_, amp, len) : 0;
  for (int i = n; i < len; ++i) amp[i] = 0;
}

void FarTerminal::Receive(int16_t* amp, int len) {
  if (mute_samples_ > 0) {
    std::fill(amp, amp + len, 0);
    // The count may go below zero on the last block; that only ends the muting.
    mute_samples_ -= len;
  }
  // The terminal still gets the zeroed block, so it hears silence for the time rather than no
  // input.
  if (fax_ != nullptr) fax_rx(fax_, amp, len);
}

void FarTerminal::Terminate() {
  // A session that already reached phase E is left alone.
  if (fax_ != nullptr && !outcome_.finished) t30_terminate(fax_get_t30_state(fax_));
}

bool FarTerminal::succeeded() const { return outcome_.finished && outcome_.completion == T30_ERR_OK; }

std::string FarTerminal::Describe() const {
  const FaxOutcome& o = outcome_;
  std::string text = sends_ ? "far end sent " : "far end received ";
  // For example "far end sent 1 page at 9600 bit/s, fine resolution, 0 bad rows".
  text += std::to_string(o.pages) + (o.pages == 1 ? " page" : " pages");
  if (o.bit_rate > 0) text += " at " + std::to_string(o.bit_rate) + " bit/s";
  text += o.fine ? ", fine" : ", normal";
  text += " resolution, " + std::to_string(o.bad_rows) + " bad rows";
  return text;
}

void FarTerminal::TakeStatistics() {
  t30_stats_t stats;
  t30_get_transfer_statistics(fax_get_t30_state(fax_), &stats);
  outcome_.pages = sends_ ? stats.pages_tx : stats.pages_rx;
  outcome_.bit_rate = stats.bit_rate;
  outcome_.fine = stats.y_resolution >= T4_Y_RESOLUTION_FINE;
}

void FarTerminal::PageDone() {
  t30_stats_t stats;
  t30_get_transfer_statistics(fax_get_t30_state(fax_), &stats);
  // Bad rows are summed page by page, while pages, rate and resolution are overwritten with the
  // latest figures.
  outcome_.bad_rows += stats.bad_rows;
  TakeStatistics();
}

void FarTerminal::SessionDone(int completion) {
  outcome_.finished = true;
  outcome_.completion = completion;
  outcome_.reason = t30_completion_code_to_str(completion);
  TakeStatistics();
  Log(std::string("far end finished: ") + outcome_.reason);
}

}  // namespace vline
