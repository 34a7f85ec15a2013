// The Class 2 (TR-29.2 draft) and Class 2.0 (T.32) side of an emulated fax
// modem: their AT commands and reports towards the DTE, with spandsp's own
// T.30 engine doing the fax procedure on the line.
//
// Page data from a sending DTE is taken a page at a time: the line stands
// still (for both ends) from the moment the engine needs the next page until
// the DTE has sent it and said what follows, so neither end's T.30 timers
// run while the DTE is busy. Page data for a receiving DTE is passed on as
// the bits arrive, as a real modem does.
//
// With adaptive answer (+FAA=1) an answered call may turn out to come from
// a data modem: it then runs on spandsp's V.22bis modem as a plain data
// connection (see DataLink) until the carrier goes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct fax_state_s;
struct t30_state_s;
struct logging_state_s;
struct modem_connect_tones_rx_state_s;

namespace vline {

class DataLink;

class Class2Modem {
 public:
  struct Hooks {
    // Bytes for the DTE.
    std::function<void(const uint8_t*, size_t)> to_dte;
    // AT_MODEM_CONTROL_* requests (answer, call, on-hook, ring).
    std::function<void(int, const char*)> control;
    // Serves the DTE for a moment while the line stands still; false when
    // the whole line is being stopped.
    std::function<bool()> serve_dte;
    std::function<void(const std::string&)> log;
    // Routes a spandsp component's log.
    std::function<void(logging_state_s*)> span_log;
  };

  // classes: what AT+FCLASS=? answers, and so which of 2 and 2.0 it takes.
  Class2Modem(Hooks hooks, std::string work_dir, std::string classes);
  Class2Modem(const Class2Modem&) = delete;
  Class2Modem& operator=(const Class2Modem&) = delete;
  ~Class2Modem();

  // Class 2 or 2.0 is selected: this object owns the DTE's bytes.
  bool active() const { return dialect_ != Dialect::kNone; }
  // A call is up (a fax call on the T.30 engine, or a data call after
  // adaptive answer): it owns the audio.
  bool in_call() const { return fax_ != nullptr || data_ != nullptr; }
  // The DTE's echo and verbose settings, shared with the Class 1 side.
  void SetEchoVerbose(bool echo, bool verbose) {
    echo_ = echo;
    verbose_ = verbose;
  }
  bool echo() const { return echo_; }
  bool verbose() const { return verbose_; }

  // Runs a command line the Class 1 side handed over (it selects Class 2 or
  // asks for the classes); returns commands for the Class 1 side to follow
  // when the line leaves Class 2 again (empty: none).
  std::string TakeLine(const std::string& line);
  // Once the DTE has chosen Class 2 or 2.0, the modem takes their fax
  // parameters in Class 0 too (a DTE may set them there before it answers,
  // as mgetty does) and, with adaptive answer on, the answer itself: true
  // for such a command line, which then goes to TakeLine.
  bool TakesClass0Line(const std::string& line) const;
  // Bytes from the DTE while active.
  void Input(const uint8_t* buf, size_t len);
  // A class 0/1 selection or reset that the Class 1 side must hear (taken once).
  std::string TakeClass1Command();

  void CallEvent(int event);
  void Transmit(int16_t* amp, int len);
  void Receive(int16_t* amp, int len);
  // Once per audio block: hooks into the engine, data for the DTE, ending.
  void Poll();

  // Callbacks from the T.30 engine.
  int PhaseB(int frame);
  int PhaseD(int frame);
  void PhaseE(int completion);
  void RxType(int type, int bit_rate, int short_train, int use_hdlc);
  void PutBit(int bit);
  void TxType(int type, int bit_rate, int short_train, int use_hdlc);
  int GetBit();
  int ReadRow(uint8_t* buf, size_t len);
  void Tone(int tone);

 private:
  enum class Dialect { kNone, kClass2, kClass20 };
  enum class State {
    kCommand,     // on-hook or between pages, taking commands
    kDialling,    // ATD given, waiting for the far DIS
    kAnswering,   // ATA given, waiting for the far DCS
    kSendData,    // CONNECT after +FDT: page data from the DTE
    kSendPost,    // page data ended with DLE ETX, waiting for +FET
    kSendWait,    // the engine sends the page, the DTE waits for its result
    kRecvStart,   // CONNECT after +FDR, waiting for DC2
    kRecvData,    // page data to the DTE
    kRecvHangup,  // +FDR after the last page, waiting for the session end
    kDataTraining,  // adaptive answer took the caller for a data modem
    kData,          // CONNECT given: bytes pass between the DTE and the line
  };
  struct RxPage {
    std::string data;  // DLE-stuffed
    size_t sent = 0;
    bool complete = false;
    int ppm = 2;  // 0 MPS, 1 EOM, 2 EOP
  };

  void Execute(const std::string& line);
  bool ExtendedCommand(const std::string& name, char op, const std::string& value);
  void Info(const std::string& text);
  void Result(const char* verbose, int code);
  void Ok() { Result("OK", 0); }
  void Error() { Result("ERROR", 4); }
  std::string Name(const char* class2, const char* class20) const;
  std::string Params(const int p[8]) const;
  std::string SessionReport();
  void StartCall(bool calling);
  void EndCall();
  void SendDataByte(uint8_t c);
  void PageFromDteEnded(int ppm);
  bool WaitForDtePage();
  bool WaitFor(const bool& done);
  bool DecodeDtePage(const std::string& tiff);
  std::string PagePath(int page) const;
  void PushToDte();
  void FinishReceivedPage(int ppm);
  void ReportConnection();
  void StartDataCall();
  void PollData();
  void EndDataCall();
  bool ReverseReceived() const;
  int HangupCode() const;
  void Log(const std::string& text) const;
  t30_state_s* t30() const;

  Hooks hooks_;
  std::string work_dir_;
  std::string classes_;
  Dialect dialect_ = Dialect::kNone;
  Dialect fax_class_ = Dialect::kNone;  // the last of 2 and 2.0 selected
  State state_ = State::kCommand;
  bool echo_ = true;
  bool verbose_ = true;
  std::string line_;
  std::string class1_command_;

  // Parameters: capabilities (+FDCC/+FCC) and session (+FDIS/+FIS) as
  // vr, br, wd, ln, df, ec, bf, st.
  int caps_[8] = {1, 5, 0, 2, 0, 0, 0, 0};
  int session_[8] = {1, 5, 0, 2, 0, 0, 0, 0};
  std::string local_id_;
  int bit_order_ = 0;
  bool adaptive_answer_ = false;
  bool can_receive_ = true;

  fax_state_s* fax_ = nullptr;
  bool calling_ = false;
  bool connected_reported_ = false;
  bool first_rx_page_ = true;
  bool dcs_changed_ = false;
  bool session_done_ = false;
  int completion_ = 0;
  bool hangup_reported_ = false;
  bool ok_after_session_ = false;
  bool abort_ = false;
  bool want_terminate_ = false;
  bool result_given_ = false;
  int last_rx_ppm_ = -1;

  // Sending.
  std::string page_bytes_;
  bool dle_ = false;
  bool page_ready_ = false;
  bool ppm_known_ = false;
  bool data_out_ = false;
  int page_ppm_ = 0;
  int pages_sent_ = 0;
  int decoded_page_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
  size_t next_row_ = 0;
  int row_bytes_ = 216;

  // Adaptive answer: while the answer tone plays, CNG means a fax machine.
  modem_connect_tones_rx_state_s* cng_rx_ = nullptr;
  bool discriminating_ = false;
  bool go_data_ = false;
  std::unique_ptr<DataLink> data_;
  long call_samples_ = 0;
  long data_started_ = 0;

  // Receiving.
  std::deque<RxPage> rx_pages_;
  uint32_t bit_acc_ = 0;
  int bit_count_ = 0;
  void (*engine_rx_type_)(void*, int, int, int, int) = nullptr;
  void* engine_rx_type_data_ = nullptr;
  void (*engine_tx_type_)(void*, int, int, int, int) = nullptr;
  void* engine_tx_type_data_ = nullptr;
};

}  // namespace vline
