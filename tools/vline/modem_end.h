// One emulated fax modem (Class 1, and Class 2 and 2.0 unless it is asked to
// be a Class 1 modem only) and the DTE side that reaches it: a
// pseudo-terminal and, optionally, an RFC 2217 port carrying its lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "class2_modem.h"
#include "pty_link.h"
#include "rfc2217_server.h"

struct t31_state_s;

namespace vline {

class ModemEnd {
 public:
  explicit ModemEnd(std::string name);
  ModemEnd(const ModemEnd&) = delete;
  ModemEnd& operator=(const ModemEnd&) = delete;
  ~ModemEnd();

  // rfc2217_port < 0 means no TCP side.
  // classes: what AT+FCLASS=? answers; without a 2 the modem is Class 1 only.
  bool Open(const std::string& pty_link, int rfc2217_port, int log_level,
            const std::string& classes, std::string* error);
  // How the modem lets its DTE be served while the line stands still.
  void SetServeDte(std::function<bool()> serve) { serve_dte_ = std::move(serve); }
  // Once per audio block, outside the modem's own work.
  void Tick();

  const std::string& name() const { return name_; }
  PtyLink& pty() { return pty_; }
  Rfc2217Server* rfc2217() { return rfc_.get(); }

  // Moves DTE bytes into the modem as far as its flow control allows.
  void Pump();
  // Reads whatever the DTE side has for us (called when poll says so).
  void ReadPty();
  void ReadRfc2217();
  // Whether more DTE bytes may be read: the modem takes them (CTS) and the
  // last ones have gone in.
  bool CanTakePty() const { return cts_ && pty_in_.empty(); }
  bool CanTakeRfc2217() const { return cts_ && rfc_in_.empty(); }

  // Audio, one block at a time.
  void Transmit(int16_t* amp, int len);
  void Receive(int16_t* amp, int len);

  // Call events towards the DTE (AT_CALL_EVENT_*).
  void CallEvent(int event);

  // Requests the modem's DTE made, taken once by the line.
  bool TakeAnswerRequest() { return Take(answer_request_); }
  bool TakeDialRequest(std::string* number);
  bool TakeOnHook() { return Take(on_hook_); }
  bool TakeDtrDrop();

  bool dte_spoke() const { return dte_spoke_; }
  // A DTE has the device or the RFC 2217 port open.
  bool dte_present() const { return pty_dte_ || (rfc_ && rfc_->connected()); }
  // The modem never reports carrier itself: the line shows it while a call
  // is up.
  void SetCarrier(bool on);
  // Ring indicator pulses are timed by the line.
  bool ring_indicator() const { return ri_; }
  void SetRingIndicator(bool on);
  void Flush();

  // Callbacks from the modem.
  void FromModem(const uint8_t* buf, size_t len);
  void ModemControl(int op, const char* num);

 private:
  static bool Take(bool& flag) {
    bool was = flag;
    flag = false;
    return was;
  }
  void FeedModem(std::string& pending);
  void ReleaseInCommandMode();
  void FeedT31(const std::string& bytes);
  void FeedT31Quietly(const std::string& line);
  bool T31InCommandMode() const;
  void UpdateLines();

  std::string name_;
  t31_state_s* t31_ = nullptr;
  std::unique_ptr<Class2Modem> class2_;
  std::function<bool()> serve_dte_;
  std::string work_dir_;
  std::string command_line_;  // a Class 1 command line being gathered
  bool quiet_ = false;
  PtyLink pty_;
  std::unique_ptr<Rfc2217Server> rfc_;
  std::string pty_in_;
  std::string rfc_in_;
  bool cts_ = true;
  bool dcd_ = false;
  bool ri_ = false;
  bool dte_spoke_ = false;
  bool pty_dte_ = false;
  bool answer_request_ = false;
  bool dial_request_ = false;
  bool on_hook_ = false;
  std::string dialled_;
  int log_level_ = 0;
};

}  // namespace vline
