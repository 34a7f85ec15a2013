/*
 * Puts a spandsp T.31 (Class 1) modem, and a Class2Modem beside it when the class list contains a
 * 2, between a DTE and the line's audio. The DTE reaches it on a pseudo-terminal and an optional
 * RFC 2217 port. ReadPty and ReadRfc2217 buffer DTE bytes per source, and Pump hands them to
 * whichever modem side is active, as far as CTS allows. Modem output goes back through FromModem
 * to both DTE sides. Modem callbacks only set flags, which the line later takes once each through
 * the Take methods.
 */
#include "modem_end.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdlib.h>

// The modem's mode and flow-control state are read from its structure.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
extern "C" {
#include <spandsp.h>
#include <spandsp/expose.h>
}

#include "log.h"

namespace vline {

namespace {

// XON or XOFF is written to the DTE each time the modem's CTS changes.
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
// spandsp 0.0.6 drops what does not fit its 4 KB buffer, and only checks its
// flow-control mark between calls: hand it small pieces.
constexpr size_t kMaxChunk = 256;

// spandsp callback for bytes going to the DTE. The user data is the ModemEnd given to t31_init,
// and every byte is reported as taken.
int AtTx(at_state_t*, void* user_data, const uint8_t* buf, size_t len) {
  static_cast<ModemEnd*>(user_data)->FromModem(buf, len);
  return static_cast<int>(len);
}

int Control(t31_state_t*, void* user_data, int op, const char* num) {
  static_cast<ModemEnd*>(user_data)->ModemControl(op, num);
  return 0;
}

}  // namespace

ModemEnd::ModemEnd(std::string name) : name_(std::move(name)) {}

// The Class 2 modem goes first, before T.31 is freed and before the work directory it was given is
// removed. The error_code overload keeps a failed removal from throwing.
ModemEnd::~ModemEnd() {
  class2_.reset();
  if (t31_ != nullptr) t31_free(t31_);
  if (!work_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work_dir_, ec);
  }
}

// On failure, whatever was opened so far stays for the destructor to release.
bool ModemEnd::Open(const std::string& pty_link, int rfc2217_port, int log_level,
                    const std::string& classes, std::string* error) {
  log_level_ = log_level;
  if (!pty_.Open(pty_link, error)) return false;
  if (rfc2217_port >= 0) {
    rfc_ = std::make_unique<Rfc2217Server>();
    if (!rfc_->Listen(rfc2217_port, error)) return false;
  }
  // Both callbacks carry this pointer, which is one reason ModemEnd cannot be copied.
  t31_ = t31_init(nullptr, AtTx, this, Control, this, nullptr, nullptr);
  if (t31_ == nullptr) {
    *error = "cannot start the modem";
    return false;
  }
  t31_set_transmit_on_idle(t31_, TRUE);
  SetUpSpanLog(t31_get_logging_state(t31_), name_.c_str(), log_level);
  // Any 2 enables the Class 2 side. "0,1,2" and "2.0" do, and "0,1,1.0" does not.
  if (classes.find('2') != std::string::npos) {
    std::string dir = (std::filesystem::temp_directory_path() / "vline-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    if (mkdtemp(dir.data()) == nullptr) {
      *error = "cannot make a work directory";
      return false;
    }
    work_dir_ = dir;
    Class2Modem::Hooks hooks;
    hooks.to_dte = [this](const uint8_t* buf, size_t len) { FromModem(buf, len); };
    hooks.control = [this](int op, const char* num) { ModemControl(op, num); };
    // Until SetServeDte is called this reports false.
    hooks.serve_dte = [this] { return serve_dte_ ? serve_dte_() : false; };
    hooks.log = [this](const std::string& text) {
      if (log_level_ >= 1) Log(name_ + ": " + text);
    };
    hooks.span_log = [this](logging_state_t* state) {
      SetUpSpanLog(state, name_.c_str(), log_level_);
    };
    class2_ = std::make_unique<Class2Modem>(std::move(hooks), work_dir_, classes);
  }
  return true;
}

bool ModemEnd::T31InCommandMode() const {
  int mode = t31_->at_state.at_rx_mode;
  return mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND;
}

// For example, 600 bytes go in as 256, 256 and 88.
void ModemEnd::FeedT31(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += kMaxChunk) {
    size_t n = std::min(bytes.size() - at, kMaxChunk);
    t31_at_rx(t31_, bytes.data() + at, static_cast<int>(n));
  }
}

// FromModem drops output while quiet_ is set, so the echo and result codes of these internal
// commands never reach the DTE.
void ModemEnd::FeedT31Quietly(const std::string& line) {
  quiet_ = true;
  FeedT31(line + "\r");
  quiet_ = false;
}

void ModemEnd::Tick() {
  if (class2_) class2_->Poll();
}

void ModemEnd::ReadPty() {
  uint8_t buf[kMaxChunk];
  long n = pty_.Read(buf, sizeof buf);
  // When the DTE closes, the device is held until the next bytes arrive, and then it is released
  // again.
  if (n == PtyLink::kDteLeft) {
    pty_dte_ = false;
    pty_.Hold();
    if (log_level_ >= 1) Log(name_ + "'s DTE closed the device");
    return;
  }
  // 0 or a negative count means there was nothing to read.
  if (n <= 0) return;
  dte_spoke_ = true;
  if (!pty_dte_) {
    pty_dte_ = true;
    pty_.Release();
  }
  if (log_level_ >= 3) LogBytes(name_ + " <", buf, static_cast<size_t>(n));
  pty_in_.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  Pump();
}

void ModemEnd::ReadRfc2217() {
  std::string data;
  rfc_->Receive(&data);
  if (data.empty()) return;
  dte_spoke_ = true;
  if (log_level_ >= 3)
    LogBytes(name_ + " <", reinterpret_cast<const uint8_t*>(data.data()), data.size());
  rfc_in_ += data;
  Pump();
}

void ModemEnd::Pump() {
  ReleaseInCommandMode();
  FeedModem(pty_in_);
  FeedModem(rfc_in_);
}

// The modem holds the DTE back only while it transmits data. When a
// transmission ends before its buffer drained (the DTE stopped sending, the
// call dropped), spandsp keeps the hold and would never read the DTE's next
// command: in command mode the hold is lifted.
void ModemEnd::ReleaseInCommandMode() {
  // With CTS on, there is no hold to lift.
  if (cts_) return;
  int mode = t31_->at_state.at_rx_mode;
  if (mode != AT_MODE_ONHOOK_COMMAND && mode != AT_MODE_OFFHOOK_COMMAND && mode != AT_MODE_DELIVERY) return;
  t31_->tx.holding = FALSE;
  if (log_level_ >= 1) Log(name_ + ": command mode, DTE released");
  // Going through ModemControl sends the XON and updates the RFC 2217 lines, which writing the
  // hold field alone would not do.
  ModemControl(AT_MODEM_CONTROL_CTS, reinterpret_cast<const char*>(1));
}

void ModemEnd::FeedModem(std::string& pending) {
  while (!pending.empty()) {
    // While the Class 2 side is active it takes every pending byte at once, whatever CTS says.
    if (class2_ && class2_->active()) {
      class2_->Input(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
      pending.clear();
      std::string follow = class2_->TakeClass1Command();
      if (!follow.empty()) {
        // Back in Class 0 or 1: the Class 1 side takes over with the same
        // echo and verbose settings.
        FeedT31Quietly(follow);
        FeedT31Quietly(std::string("ATE") + (class2_->echo() ? "1" : "0") + "V" +
                       (class2_->verbose() ? "1" : "0"));
      }
      return;
    }
    // A partial line waits in command_line_ until its CR arrives.
    if (class2_ && T31InCommandMode()) {
      // Whole command lines, so that one selecting Class 2 or asking for the
      // classes is answered here.
      size_t cr = pending.find('\r');
      size_t n = cr == std::string::npos ? pending.size() : cr + 1;
      command_line_.append(pending, 0, n);
      pending.erase(0, n);
      if (cr == std::string::npos) {
        // A line longer than 512 bytes with no CR is passed to T.31 as it is, so the buffer cannot
        // grow without bound.
        if (command_line_.size() > 512) {
          FeedT31(command_line_);
          command_line_.clear();
        }
        return;
      }
      std::string line;
      line.swap(command_line_);
      std::string upper;
      // Spaces are removed and letters made upper case, so "at+fclass = 2" still matches.
      for (char c : line)
        if (c != ' ') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Lines that neither select Class 2, nor ask for the classes, nor are a Class 0 line the
      // Class 2 side claims go to T.31 unchanged. The loop then goes on with the bytes after the
      // CR.
      if (upper.find("+FCLASS=2") == std::string::npos &&
          upper.find("+FCLASS=?") == std::string::npos &&
          !(t31_->at_state.fclass_mode == 0 && class2_->TakesClass0Line(line))) {
        FeedT31(line);
        continue;
      }
      const at_profile_t& p = t31_->at_state.p;
      // The Class 2 side takes T.31's current echo and verbose settings, and the echo is sent here
      // because T.31 never sees this line.
      class2_->SetEchoVerbose(p.echo != 0, p.verbose != 0);
      if (p.echo) FromModem(reinterpret_cast<const uint8_t*>(line.data()), line.size());
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      std::string follow = class2_->TakeLine(line);
      // If the line left Class 2, T.31 is given the same echo and verbose settings.
      if (!follow.empty()) FeedT31Quietly(follow);
      if (!class2_->active())  // the line may have changed them
        FeedT31Quietly(std::string("ATE") + (class2_->echo() ? "1" : "0") + "V" +
                       (class2_->verbose() ? "1" : "0"));
      continue;
    }
    // Class 1 bytes wait for CTS, and CanTakePty stops further reads until they have gone in.
    if (!cts_) return;
    size_t n = std::min(pending.size(), kMaxChunk);
    t31_at_rx(t31_, pending.data(), static_cast<int>(n));
    pending.erase(0, n);
  }
}

void ModemEnd::FromModem(const uint8_t* buf, size_t len) {
  if (quiet_) return;
  if (log_level_ >= 3) LogBytes(name_ + " >", buf, len);
  pty_.Write(buf, len);
  if (rfc_) rfc_->SendData(buf, len);
}

void ModemEnd::ModemControl(int op, const char* num) {
  // Only note what happened: the modem is in the middle of its own work.
  switch (op) {
    case AT_MODEM_CONTROL_ANSWER:
      answer_request_ = true;
      break;
    case AT_MODEM_CONTROL_CALL:
      dial_request_ = true;
      dialled_ = num != nullptr ? num : "";
      break;
    case AT_MODEM_CONTROL_HANGUP:
    case AT_MODEM_CONTROL_ONHOOK:
      on_hook_ = true;
      break;
    // A non-null num means CTS is on. Only changes reach the DTE. The flow byte always goes to the
    // pty, and goes to the RFC 2217 client only if that client wants XON/XOFF.
    case AT_MODEM_CONTROL_CTS: {
      bool cts = num != nullptr;
      if (cts == cts_) break;
      cts_ = cts;
      uint8_t flow = cts ? kXon : kXoff;
      pty_.Write(&flow, 1);
      if (rfc_ && rfc_->wants_xon_xoff()) rfc_->SendData(&flow, 1);
      if (log_level_ >= 2) Log(name_ + (cts ? ": CTS on" : ": CTS off"));
      UpdateLines();
      break;
    }
    case AT_MODEM_CONTROL_RNG:
      SetRingIndicator(num != nullptr);
      break;
    default:
      break;
  }
}

// The number is written only when a request was pending.
bool ModemEnd::TakeDialRequest(std::string* number) {
  if (!Take(dial_request_)) return false;
  *number = dialled_;
  return true;
}

// Returns true only for a DTR change to off. A change to on is still consumed, and the call
// returns false.
bool ModemEnd::TakeDtrDrop() {
  if (!rfc_ || !rfc_->TakeDtrChange()) return false;
  return !rfc_->dtr();
}

void ModemEnd::Transmit(int16_t* amp, int len) {
  if (class2_ && class2_->in_call()) {
    class2_->Transmit(amp, len);
    return;
  }
  // Samples that T.31 did not produce are zeroed, so the block is always full length.
  int n = t31_tx(t31_, amp, len);
  for (int i = n; i < len; ++i) amp[i] = 0;
}

void ModemEnd::Receive(int16_t* amp, int len) {
  if (class2_ && class2_->in_call())
    class2_->Receive(amp, len);
  else
    t31_rx(t31_, amp, len);
}

// The Class 2 side gets call events while it is active or has a call, not only during a call.
void ModemEnd::CallEvent(int event) {
  if (class2_ && (class2_->active() || class2_->in_call()))
    class2_->CallEvent(event);
  else
    t31_call_event(t31_, event);
}

void ModemEnd::SetCarrier(bool on) {
  dcd_ = on;
  UpdateLines();
}

void ModemEnd::SetRingIndicator(bool on) {
  ri_ = on;
  UpdateLines();
}

void ModemEnd::UpdateLines() {
  if (rfc_) rfc_->SetModemLines(dcd_, ri_, cts_);
}

void ModemEnd::Flush() {
  pty_.Flush();
  if (rfc_) rfc_->Flush();
}

}  // namespace vline
