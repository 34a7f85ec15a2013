/*
 * Plays a data caller against modem A: it listens for the answer tone, starts a calling V.22bis
 * DataLink once that tone stops, then reads lines of text and answers with one Esc. Receive drives
 * everything: before the link exists it feeds the tone detector, whose callback Tone creates the
 * link; afterwards it waits for training, then collects text through TakeText. Time is counted
 * only from samples received after Start, at 8000 per second. HangUp ends the call once and keeps
 * the reason; Terminate forces it when the line drops.
 */
#include "far_data_caller.h"

extern "C" {
#include <spandsp.h>
}

#include "log.h"

namespace vline {

namespace {

// How long the caller waits for the answer tone, then for a trained link.
constexpr double kToneWait = 20;
// Counted from the moment the link is created, not from the start of the call.
constexpr double kTrainWait = 10;
// After its key, a caller who sees nothing more for this long gives up.
constexpr double kQuietHangUp = 6;
constexpr uint8_t kEsc = 0x1B;

void OnTone(void* user, int tone, int, int) { static_cast<FarDataCaller*>(user)->Tone(tone); }

// Non-printing bytes are shown as two hex digits in angle brackets, so Esc comes out as <1B>.
std::string Printable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

FarDataCaller::FarDataCaller(int bit_rate, int log_level) : bit_rate_(bit_rate), log_level_(log_level) {}

FarDataCaller::~FarDataCaller() {
  if (tone_rx_ != nullptr) modem_connect_tones_rx_free(tone_rx_);
}

void FarDataCaller::Start(bool calling) {
  (void)calling;  // only ever the caller: the line lets it ring modem A
  started_ = true;
  tone_rx_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_ANS, OnTone, this);
}

void FarDataCaller::Tone(int tone) {
  if (tone != MODEM_CONNECT_TONES_NONE) {
    if (!heard_tone_) Log("far data caller hears the answer tone");
    heard_tone_ = true;
    return;
  }
  // Only the end of a tone that was actually heard starts the link, and only once.
  if (!heard_tone_ || link_) return;
  // The tone has ended: the answering modem starts its training now.
  link_ = std::make_unique<DataLink>(true, bit_rate_);
  SetUpSpanLog(link_->logging(), "far", log_level_);
  link_started_ = Seconds();
}

void FarDataCaller::Transmit(int16_t* amp, int len) {
  if (link_ && !finished_) {
    link_->Transmit(amp, len);
    return;
  }
  for (int i = 0; i < len; ++i) amp[i] = 0;
}

void FarDataCaller::Receive(int16_t* amp, int len) {
  if (!started_ || finished_) return;
  samples_ += len;
  if (!link_) {
    modem_connect_tones_rx(tone_rx_, amp, len);
    // The tone callback may have created the link inside the call above, so the check is repeated;
    // the 20 s count from the first block received after Start.
    if (!link_ && Seconds() > kToneWait) HangUp("no answer tone");
    return;
  }
  link_->Receive(amp, len);
  // rate_ stays 0 until training ends; it also decides success once the call is finished.
  if (rate_ == 0) {
    if (link_->trained()) {
      rate_ = link_->bit_rate();
      last_heard_ = Seconds();
      Log("far data caller connected at " + std::to_string(rate_) + " bit/s");
    } else if (Seconds() - link_started_ > kTrainWait) {
      HangUp("no data carrier");
    }
    return;
  }
  TakeText();
  if (link_->carrier_lost()) {
    HangUp("");
    Log("far data caller: the answering modem hung up");
  } else if (key_sent_ && !link_->sending() && Seconds() - last_heard_ > kQuietHangUp) {
    Log("far data caller: nothing more came, hangs up");
    HangUp("");
  }
}

void FarDataCaller::TakeText() {
  std::string text = link_->TakeReceived();
  if (text.empty()) return;
  received_ += text.size();
  last_heard_ = Seconds();
  for (char ch : text) {
    if (ch != '\r' && ch != '\n') {
      line_ += ch;
      continue;
    }
    if (line_.empty()) continue;
    Log("far data caller got [" + Printable(line_) + "]");
    line_.clear();
    // Only the first non-empty line triggers the key; the empty line between CR and LF is skipped
    // above.
    if (!key_sent_) {
      key_sent_ = true;
      link_->Send(&kEsc, 1);
      ++sent_;
      Log("far data caller presses Esc");
    }
  }
}

void FarDataCaller::HangUp(const std::string& reason) {
  if (finished_) return;
  // A line cut short without CR or LF is still logged before the call ends.
  if (!line_.empty()) Log("far data caller got [" + Printable(line_) + "]");
  line_.clear();
  finished_ = true;
  reason_ = reason;
}

void FarDataCaller::Terminate() {
  // A call that trained ends as a plain hang-up with no reason.
  if (!finished_ && started_) HangUp(rate_ > 0 ? "" : "the line dropped before the modems trained");
  finished_ = true;
}

std::string FarDataCaller::Describe() const {
  if (rate_ == 0) return "far data caller never connected";
  return "far data caller connected at " + std::to_string(rate_) + " bit/s, received " +
         std::to_string(received_) + " characters, sent " + std::to_string(sent_);
}

}  // namespace vline
