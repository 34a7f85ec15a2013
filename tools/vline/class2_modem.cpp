/*
 * Emulates a Class 2 or Class 2.0 fax modem for a DTE on top of a spandsp fax engine. Execute
 * parses AT lines, changes settings, and answers or dials through the hooks; anything meant for
 * the Class 1 side is left for TakeClass1Command. StartCall builds the engine per call and
 * installs its phase B, D and E callbacks and modem-type handlers, so engine events produce the
 * result codes, while Transmit, Receive and Poll move audio and timing. To send, the DTE's
 * DLE-stuffed bytes are unescaped and decoded, to a TIFF file for the first page and to rows for
 * later pages, which the engine then reads; to receive, image bits are tapped off the fast modem
 * and packed per page until +FDR pushes them out. With adaptive answer, an answer tone that hears
 * no CNG hands the line to a DataLink instead; state_ is shared by all these paths and selects
 * which one input takes.
 */
#include "class2_modem.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "data_link.h"

extern "C" {
#include <spandsp.h>
#include <spandsp/expose.h>
}

namespace vline {

namespace {

// Framing bytes of the DTE stream: DLE escapes, DLE ETX ends a page, DLE SUB stands for two DLEs,
// and DC2 or XON starts the flow of received page data.
constexpr uint8_t kEtx = 0x03, kDle = 0x10, kXon = 0x11, kDc2 = 0x12, kSub = 0x1A;
// Engine internals this tool looks at (from spandsp's T.30 source).
constexpr int kT30StateDocNonEcm = 10;      // T30_STATE_F_DOC_NON_ECM
constexpr int kT30StateI = 19;              // T30_STATE_I, sending a page
constexpr int kT30PhaseBRx = 3;             // T30_PHASE_B_RX
constexpr int kOperationT4Tx = 2;           // OPERATION_IN_PROGRESS_T4_TX
// Compared in WaitFor against whole seconds elapsed on the monotonic clock.
constexpr double kDteWaitSeconds = 120;     // a DTE that never sends its page
// Counted in received audio samples, which Receive adds to call_samples_, from the moment
// StartDataCall runs.
constexpr long kDataTrainSamples = 10 * 8000;  // a data caller's modem that never trains

// C trampolines: spandsp passes back the user pointer given at registration, which is the
// Class2Modem, and each forwards to the member of the same role.
int AtOutFrame(t30_state_t*, void* user, int frame) {
  return static_cast<Class2Modem*>(user)->PhaseB(frame);
}
int AtPhaseD(t30_state_t*, void* user, int frame) {
  return static_cast<Class2Modem*>(user)->PhaseD(frame);
}
void AtPhaseE(t30_state_t*, void* user, int completion) {
  static_cast<Class2Modem*>(user)->PhaseE(completion);
}
void AtRxType(void* user, int type, int bit_rate, int short_train, int use_hdlc) {
  static_cast<Class2Modem*>(user)->RxType(type, bit_rate, short_train, use_hdlc);
}
void AtPutBit(void* user, int bit) { static_cast<Class2Modem*>(user)->PutBit(bit); }
void AtTxType(void* user, int type, int bit_rate, int short_train, int use_hdlc) {
  static_cast<Class2Modem*>(user)->TxType(type, bit_rate, short_train, use_hdlc);
}
int AtGetBit(void* user) { return static_cast<Class2Modem*>(user)->GetBit(); }
void AtTone(void* user, int tone, int, int) { static_cast<Class2Modem*>(user)->Tone(tone); }
int AtReadRow(void* user, uint8_t buf[], size_t len) {
  return static_cast<Class2Modem*>(user)->ReadRow(buf, len);
}
// Row write handler for DecodeDtePage: copies each decoded row into the vector passed as user
// data, drops null or empty rows, and always reports success.
int AtWriteRow(void* user, const uint8_t buf[], size_t len) {
  auto* rows = static_cast<std::vector<std::vector<uint8_t>>*>(user);
  if (buf != nullptr && len > 0) rows->emplace_back(buf, buf + len);
  return 0;
}

// Bit 1 is the lowest bit of frame[3]; for bit 15, (15-1)/8 = 1 picks frame[4] and (15-1)%8 = 6
// picks mask 0x40.
bool DisBit(const uint8_t* frame, int bit) {
  return (frame[3 + (bit - 1) / 8] & (1 << ((bit - 1) % 8))) != 0;
}

// Maps a bit rate to a parameter code: 2400 gives 0, 9600 gives 3, 14400 gives 5; anything lower
// or higher is clamped, so 0 gives 0.
int BitRateCode(int bit_rate) { return std::clamp(bit_rate / 2400 - 1, 0, 5); }

// Removes every space, not only the outer ones, and uppercases the rest, so "at +fclass = 2"
// becomes "AT+FCLASS=2".
std::string Upper(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// classes_ is a comma-separated list that +FCLASS=? reports and that +FCLASS= values are checked
// against.
Class2Modem::Class2Modem(Hooks hooks, std::string work_dir, std::string classes)
    : hooks_(std::move(hooks)), work_dir_(std::move(work_dir)), classes_(std::move(classes)) {}

// data_ needs no step here; the engine and the CNG detector are freed only if they exist.
Class2Modem::~Class2Modem() {
  if (fax_ != nullptr) fax_free(fax_);
  if (cng_rx_ != nullptr) modem_connect_tones_rx_free(cng_rx_);
}

t30_state_s* Class2Modem::t30() const { return fax_get_t30_state(fax_); }

void Class2Modem::Log(const std::string& text) const {
  if (hooks_.log) hooks_.log(text);
}

// The Class 2.0 spelling is used only when the dialect is 2.0; Class 0 and Class 2 both get the
// first name.
std::string Class2Modem::Name(const char* class2, const char* class20) const {
  return dialect_ == Dialect::kClass20 ? class20 : class2;
}

// ---- towards the DTE ------------------------------------------------------

void Class2Modem::Info(const std::string& text) {
  // Verbose mode wraps the text in CRLF on both sides; terse mode adds only a trailing CRLF.
  std::string out = verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n";
  hooks_.to_dte(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

void Class2Modem::Result(const char* text, int code) {
  // Terse mode sends the numeric code ended by CR alone; verbose mode sends the words wrapped in
  // CRLF.
  std::string out = verbose_ ? std::string("\r\n") + text + "\r\n" : std::to_string(code) + "\r";
  hooks_.to_dte(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

// Joins exactly eight values with commas, e.g. {1,3,0,2,0,0,0,0} gives "1,3,0,2,0,0,0,0".
std::string Class2Modem::Params(const int p[8]) const {
  std::string s;
  for (int i = 0; i < 8; ++i) s += (i ? "," : "") + std::to_string(p[i]);
  return s;
}

// ---- commands -------------------------------------------------------------

std::string Class2Modem::TakeLine(const std::string& line) {
  // Runs a line that reached this side and returns the command, possibly empty, that must now go
  // on to the Class 1 side.
  Execute(line);
  return TakeClass1Command();
}

// Decides whether a line typed in Class 0 is for this side.
bool Class2Modem::TakesClass0Line(const std::string& line) const {
  // A DTE that never chose Class 2 or 2.0 talks to the Class 1 side alone.
  if (fax_class_ == Dialect::kNone) return false;
  std::string upper = Upper(line);
  while (!upper.empty() && (upper.back() == '\r' || upper.back() == '\n')) upper.pop_back();
  // Only a bare ATA counts, and only with adaptive answer on; "ATA" followed by more text does not
  // match.
  if (upper == "ATA") return adaptive_answer_;
  // A substring test, so a name anywhere in a combined line claims the whole line.
  for (const char* name : {"+FAA", "+FCR", "+FDCC", "+FCC", "+FDIS", "+FIS", "+FLID", "+FLI", "+FBOR", "+FBO"})
    if (upper.find(name) != std::string::npos) return true;
  return false;
}

std::string Class2Modem::TakeClass1Command() {
  // Clearing after the move leaves the member empty for the next command whatever the moved-from
  // string holds.
  std::string c = std::move(class1_command_);
  class1_command_.clear();
  return c;
}

// Outside the page, receive and data states every byte builds a command line; inside them bytes
// bypass the line editor.
void Class2Modem::Input(const uint8_t* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = buf[i];
    switch (state_) {
      case State::kSendData:
        SendDataByte(c);
        continue;
      case State::kRecvStart:
        // Only DC2 or XON from the DTE starts the flow of received page data; PushToDte then sends
        // what is queued.
        if (c == kDc2 || c == kXon) {
          state_ = State::kRecvData;
          PushToDte();
        }
        continue;
      case State::kRecvData:
        continue;  // flow control characters and noise
      case State::kData:
        data_->Send(&c, 1);
        continue;
      default:
        break;
    }
    if (c == '\r') {
      // line_ is emptied before Execute runs so that input arriving during the command starts a
      // new line.
      std::string line = line_;
      line_.clear();
      if (echo_) hooks_.to_dte(&c, 1);
      Execute(line);
    } else if (c == '\n') {
      if (echo_) hooks_.to_dte(&c, 1);
    } else if (c == 8 || c == 127) {
      if (!line_.empty()) line_.pop_back();
      if (echo_) hooks_.to_dte(&c, 1);
    } else if (line_.size() < 256) {
      line_ += static_cast<char>(c);
      if (echo_) hooks_.to_dte(&c, 1);
    }
  }
}

void Class2Modem::Execute(const std::string& raw) {
  std::string line = Upper(raw);
  // Anything before the first AT is ignored, and a line with no AT does nothing at all.
  size_t at = line.find("AT");
  if (at == std::string::npos) return;  // not a command: ignored, as modems do
  if (state_ == State::kDialling || state_ == State::kAnswering) {
    // Any character aborts a call being set up.
    want_terminate_ = true;
    discriminating_ = false;
    return;
  }
  // Any command line while a data caller's modem is still training gives up that call.
  if (state_ == State::kDataTraining) {
    EndDataCall();
    return;
  }
  std::string cmd = line.substr(at + 2);
  // Commands that already sent a result such as CONNECT set this, which stops the closing OK.
  result_given_ = false;
  size_t i = 0;
  // Reads decimal digits starting at i and advances past them; with no digit it returns the
  // fallback, so "E" alone behaves as "E0".
  auto number = [&](int fallback) {
    if (i >= cmd.size() || !std::isdigit(static_cast<unsigned char>(cmd[i]))) return fallback;
    int n = 0;
    while (i < cmd.size() && std::isdigit(static_cast<unsigned char>(cmd[i]))) n = n * 10 + (cmd[i++] - '0');
    return n;
  };
  bool answer = false;
  std::string dial;
  bool dialled = false;
  while (i < cmd.size()) {
    char c = cmd[i++];
    if (c == ';' || c == ' ') continue;
    if (c == '+') {
      size_t start = i;
      while (i < cmd.size() && (std::isalnum(static_cast<unsigned char>(cmd[i])) || cmd[i] == '.')) ++i;
      std::string name = cmd.substr(start, i - start);
      char op = 0;
      std::string value;
      // op becomes '?' for a read, 'r' for "=?" (the range query), '=' for a set, and stays 0 for
      // a bare name.
      if (i < cmd.size() && cmd[i] == '?') {
        op = '?';
        ++i;
      } else if (i < cmd.size() && cmd[i] == '=') {
        ++i;
        if (i < cmd.size() && cmd[i] == '?') {
          op = 'r';
          ++i;
        } else {
          op = '=';
          // A quoted string keeps its own case and may hold ';'.
          size_t vstart = i;
          bool quoted = false;
          // The value runs to the next ';' that is not inside double quotes.
          while (i < cmd.size() && (quoted || cmd[i] != ';')) {
            if (cmd[i] == '"') quoted = !quoted;
            ++i;
          }
          value = cmd.substr(vstart, i - vstart);
          // The value was cut from the uppercased copy, so a quoted value is taken again from raw,
          // between the first quote found from that offset and the next quote, or the end if none
          // follows.
          size_t q = raw.find('"', at + 2 + vstart);
          if (!value.empty() && value[0] == '"' && q != std::string::npos) {
            size_t q2 = raw.find('"', q + 1);
            value = raw.substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1);
          }
        }
      }
      // An unknown or refused extended command sends ERROR and the rest of the line is dropped.
      if (!ExtendedCommand(name, op, value)) {
        Error();
        return;
      }
      continue;
    }
    switch (c) {
      case 'E': echo_ = number(0) != 0; break;
      case 'V': verbose_ = number(0) != 0; break;
      // These basic commands consume their number and change nothing.
      case 'Q': case 'L': case 'M': case 'X': case 'B': case 'O': case 'W': number(0); break;
      case 'H':
        number(0);
        // Only a running fax session is affected; Poll later delivers t30_terminate, and abort_
        // releases any WaitFor in progress.
        if (fax_ != nullptr && !session_done_) {
          want_terminate_ = true;
          abort_ = true;
          state_ = State::kCommand;
        }
        break;
      case 'I': {
        int n = number(0);
        // I0 names the tool; every other number gives the description.
        Info(n == 0 ? "vline" : "spandsp Class 1, 2 and 2.0 fax modem");
        break;
      }
      case 'Z': case '&': {
        if (c == '&') {
          // A trailing '&' does nothing; &F resets like Z, and any other &x only consumes its
          // number.
          if (i >= cmd.size()) break;
          char sub = cmd[i++];
          number(0);
          if (sub != 'F') break;
        } else {
          number(0);
        }
        // Back to Class 0 with the stored settings, on both sides.
        dialect_ = Dialect::kNone;
        echo_ = verbose_ = true;
        class1_command_ = "ATZ";
        break;
      }
      case 'S': {
        number(0);
        // S registers accept "Sn=v" without storing it, and "Sn?" always reads "000".
        if (i < cmd.size() && cmd[i] == '=') {
          ++i;
          number(0);
        } else if (i < cmd.size() && cmd[i] == '?') {
          ++i;
          Info("000");
        }
        break;
      }
      case 'A':
        answer = true;
        break;
      case 'D':
        // D takes the rest of the line as the dial string, so nothing after it is parsed.
        dial = cmd.substr(i);
        i = cmd.size();
        dialled = true;
        break;
      default:
        // Any other letter gives ERROR and discards the rest of the line.
        Error();
        return;
    }
  }
  if (!active()) {
    // Adaptive answer set in Class 0 (as mgetty does with a Class 2 modem):
    // the modem answers in the fax class the DTE chose last, where the
    // caller's tones tell a fax machine from a data modem.
    if (answer && adaptive_answer_ && fax_class_ != Dialect::kNone) {
      dialect_ = fax_class_;
    } else if (answer || dialled) {
      Error();  // no data modem here
      return;
    } else {
      Ok();
      return;
    }
  }
  // The result for A and D comes later, from CallEvent, PhaseB or PhaseE, not from here.
  if (answer) {
    state_ = State::kAnswering;
    hooks_.control(AT_MODEM_CONTROL_ANSWER, nullptr);
  } else if (dialled) {
    std::string number_only;
    // Only digits, '*' and '#' go on; "ATDT555-1234" leaves "T555-1234" here and dials "5551234".
    for (char d : dial)
      if (std::isdigit(static_cast<unsigned char>(d)) || d == '*' || d == '#') number_only += d;
    state_ = State::kDialling;
    hooks_.control(AT_MODEM_CONTROL_CALL, number_only.c_str());
  } else if (!result_given_) {
    Ok();
  }
}

bool Class2Modem::ExtendedCommand(const std::string& name, char op, const std::string& value) {
  // Fills at most n slots from the comma list and leaves slots with empty items unchanged: "1,,0"
  // sets p[0] to 1 and p[2] to 0 and keeps p[1].
  auto list = [&](int* p, int n) {
    std::stringstream ss(value);
    std::string item;
    for (int k = 0; k < n && std::getline(ss, item, ','); ++k)
      if (!item.empty()) p[k] = std::atoi(item.c_str());
  };
  const bool c20 = dialect_ == Dialect::kClass20;
  // The class's own name for a parameter; in Class 0 either class's.
  auto named = [&](const char* class2, const char* class20) {
    return active() ? name == (c20 ? class20 : class2) : name == class2 || name == class20;
  };
  if (name == "FCLASS") {
    auto offered = [&](const std::string& c) {
      // Wrapping both sides in commas matches whole items only: with classes_ "0,1,2.0", "2" is
      // not offered though "2.0" contains it.
      return ("," + classes_ + ",").find("," + c + ",") != std::string::npos;
    };
    // The range query comes first, then any value not offered is refused, so the value checks
    // below only see offered classes.
    if (op == 'r') {
      Info(classes_);
    } else if (op == '=' && !offered(value)) {
      return false;
    } else if (op == '?') {
      Info(dialect_ == Dialect::kClass20 ? "2.0" : dialect_ == Dialect::kClass2 ? "2" : "0");
    } else if (value == "2") {
      dialect_ = fax_class_ = Dialect::kClass2;
    } else if (value == "2.0") {
      dialect_ = fax_class_ = Dialect::kClass20;
    } else if (value == "0" || value == "1" || value == "1.0") {
      dialect_ = Dialect::kNone;
      // Class 0 or 1 leaves this side; the same command is passed on for the Class 1 side to act
      // on.
      class1_command_ = "AT+FCLASS=" + value;
    } else {
      return false;
    }
    return true;
  }
  const char* ranges = "(0,1),(0-5),(0-4),(0-2),(0,1),(0),(0),(0-7)";
  if (named("FDCC", "FCC") || named("FDIS", "FIS")) {
    // The capability names set caps_; the session names set session_.
    int* p = name == "FCC" || name == "FDCC" ? caps_ : session_;
    if (op == 'r') Info(ranges);
    else if (op == '?') Info(Params(p));
    else list(p, 8);
    // Setting capabilities also resets the session parameters to them, which StartCall and
    // DecodeDtePage then use.
    if (p == caps_ && op == '=') std::copy(caps_, caps_ + 8, session_);
    return true;
  }
  if (named("FLID", "FLI")) {
    if (op == '?') Info("\"" + local_id_ + "\"");
    else if (op == 'r') Info("(20-7E)");
    else local_id_ = value.substr(0, 20);
    return true;
  }
  if (named("FBOR", "FBO")) {
    if (op == '?') Info(std::to_string(bit_order_));
    else if (op == 'r') Info("(0-3)");
    else bit_order_ = std::atoi(value.c_str()) & 3;
    return true;
  }
  if (name == "FAA") {
    if (op == '?') Info(adaptive_answer_ ? "1" : "0");
    else if (op == 'r') Info("(0,1)");
    else adaptive_answer_ = std::atoi(value.c_str()) != 0;
    return true;
  }
  if (name == "FCR") {
    // A range query or bare name changes nothing and gives OK.
    if (op == '=') can_receive_ = std::atoi(value.c_str()) != 0;
    else if (op == '?') Info(can_receive_ ? "1" : "0");
    return true;
  }
  if (!active()) return true;  // the rest means nothing in Class 0
  if (name == (c20 ? "FMI" : "FMFR")) { if (op == '?') Info("spandsp"); return true; }
  if (name == (c20 ? "FMM" : "FMDL")) { if (op == '?') Info("vline"); return true; }
  if (name == (c20 ? "FMR" : "FREV")) { if (op == '?') Info("1"); return true; }
  if (name == "FDT") {
    // Page data is taken only on the calling side, in command state, while the session still runs.
    if (fax_ == nullptr || !calling_ || state_ != State::kCommand || session_done_) return false;
    std::string report = SessionReport();
    Info(Name("+FDCS:", "+FCS:") + report);
    Result("CONNECT", 1);
    // The draft asks for XON once the modem takes data; T.32 has none.
    if (!c20) hooks_.to_dte(&kXon, 1);
    // A fresh page buffer and DLE state for the bytes SendDataByte will collect.
    page_bytes_.clear();
    dle_ = false;
    state_ = State::kSendData;
    result_given_ = true;
    return true;
  }
  if (name == "FET") {
    // Allowed only after DLE ETX ended the page and GetBit has seen it out on the line.
    if (state_ != State::kSendPost || !data_out_) return false;
    // The answer comes once the far machine has confirmed the page.
    page_ppm_ = std::clamp(std::atoi(value.c_str()), 0, 2);
    ppm_known_ = true;
    state_ = State::kSendWait;
    result_given_ = true;
    return true;
  }
  if (name == "FDR") {
    if (state_ != State::kCommand || (fax_ == nullptr && rx_pages_.empty() && !session_done_))
      return false;
    // With nothing queued and either the session over or the last page marked final, there is no
    // page left: report the hangup now, or wait in kRecvHangup until PushToDte sees PhaseE's end.
    if (rx_pages_.empty() && (session_done_ || last_rx_ppm_ == 2)) {
      // After the last page +FDR reports the end of the session.
      if (session_done_) {
        Info(Name("+FHNG:", "+FHS:") + std::to_string(HangupCode()));
        hangup_reported_ = true;
        return true;
      }
      state_ = State::kRecvHangup;
      result_given_ = true;
      return true;
    }
    // +FCFR goes only to Class 2 draft DTEs, once per call with the first page.
    if (first_rx_page_ && !c20) Info("+FCFR");
    // The session parameters again with the first page (a DTE that took
    // over the call after the answer has not seen them) and after a change.
    if (dcs_changed_ || first_rx_page_) Info(Name("+FDCS:", "+FCS:") + SessionReport());
    dcs_changed_ = false;
    first_rx_page_ = false;
    Result("CONNECT", 1);
    result_given_ = true;
    state_ = State::kRecvStart;
    return true;
  }
  if (name == (c20 ? "FKS" : "FK")) {
    // Same effect as H: the engine is stopped on the next Poll and any wait is released.
    if (fax_ != nullptr && !session_done_) {
      want_terminate_ = true;
      abort_ = true;
      state_ = State::kCommand;
    }
    return true;
  }
  // Settings this modem takes but has no use for (+FPTS, +FCQ, +FLO, +FNR,
  // +FIP, +FSPL, +FCIG, +FPHCTO, +FBUG, +FCT, +FTBC, +FMINSP ...).
  if (op == '?') Info("0");
  return true;
}

// ---- the call -------------------------------------------------------------

void Class2Modem::CallEvent(int event) {
  switch (event) {
    case AT_CALL_EVENT_ALERTING:
      hooks_.control(AT_MODEM_CONTROL_RNG, "1");
      Result("RING", 2);
      break;
    case AT_CALL_EVENT_ANSWERED:
      StartCall(false);
      break;
    case AT_CALL_EVENT_CONNECTED:
      StartCall(true);
      break;
    case AT_CALL_EVENT_BUSY:
      state_ = State::kCommand;
      Result("BUSY", 7);
      break;
    case AT_CALL_EVENT_NO_ANSWER:
      state_ = State::kCommand;
      Result("NO ANSWER", 8);
      break;
    case AT_CALL_EVENT_HANGUP:
      if (data_) EndDataCall();
      discriminating_ = false;
      // The engine is stopped on the next Poll, and its phase E then ends the session.
      if (fax_ != nullptr && !session_done_) want_terminate_ = true;
      break;
    default:
      break;
  }
}

// Resets all per-call state and builds a new engine; calling is true on the side that dialled.
void Class2Modem::StartCall(bool calling) {
  calling_ = calling;
  connected_reported_ = false;
  first_rx_page_ = true;
  dcs_changed_ = false;
  session_done_ = false;
  hangup_reported_ = false;
  ok_after_session_ = false;
  abort_ = want_terminate_ = false;
  completion_ = 0;
  pages_sent_ = 0;
  decoded_page_ = 0;
  last_rx_ppm_ = -1;
  rx_pages_.clear();
  rows_.clear();
  fax_ = fax_init(nullptr, calling ? TRUE : FALSE);
  fax_set_transmit_on_idle(fax_, TRUE);
  t30_state_t* t = t30();
  if (hooks_.span_log) {
    hooks_.span_log(fax_get_logging_state(fax_));
    hooks_.span_log(t30_get_logging_state(t));
  }
  if (!local_id_.empty()) t30_set_tx_ident(t, local_id_.c_str());
  t30_set_ecm_capability(t, FALSE);
  // caps_[1] chooses the fast modems: 4 or more adds V.17 and V.29, 3 adds V.29, lower values
  // leave V.27ter only.
  int br = caps_[1];
  t30_set_supported_modems(t, br >= 4   ? T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17
                              : br >= 3 ? T30_SUPPORT_V27TER | T30_SUPPORT_V29
                                        : T30_SUPPORT_V27TER);
  t30_set_supported_compressions(
      t, T30_SUPPORT_T4_1D_COMPRESSION | (caps_[4] >= 1 ? T30_SUPPORT_T4_2D_COMPRESSION : 0));
  t30_set_supported_resolutions(
      t, T30_SUPPORT_STANDARD_RESOLUTION | (caps_[0] >= 1 ? T30_SUPPORT_FINE_RESOLUTION : 0));
  // The answering engine also writes the pages to received.tif; the DTE gets its copy from the
  // bits PutBit taps.
  if (!calling) t30_set_rx_file(t, (work_dir_ + "/received.tif").c_str(), -1);
  t30_set_phase_b_handler(t, AtOutFrame, this);
  t30_set_phase_d_handler(t, AtPhaseD, this);
  t30_set_phase_e_handler(t, AtPhaseE, this);
  // Listen in on the image data the engine receives.
  engine_rx_type_ = t->set_rx_type_handler;
  engine_rx_type_data_ = t->set_rx_type_user_data;
  t->set_rx_type_handler = AtRxType;
  t->set_rx_type_user_data = this;
  engine_tx_type_ = t->set_tx_type_handler;
  engine_tx_type_data_ = t->set_tx_type_user_data;
  t->set_tx_type_handler = AtTxType;
  t->set_tx_type_user_data = this;
  Log(std::string("Class ") + (dialect_ == Dialect::kClass20 ? "2.0" : "2") +
      (calling ? " call: sending" : " call: receiving"));
  // With adaptive answer the engine's CED is the answer tone for both kinds
  // of caller: a fax machine calls with CNG, and the modem says "FAX" as
  // soon as it hears it ("+FCON" follows with the first frames); a data
  // modem waits in silence for the tone to end, and is answered as one then.
  discriminating_ = !calling && adaptive_answer_;
  go_data_ = false;
  call_samples_ = 0;
  // The detector state already held is handed back in when one exists.
  if (discriminating_) cng_rx_ = modem_connect_tones_rx_init(cng_rx_, MODEM_CONNECT_TONES_FAX_CNG, AtTone, this);
}

void Class2Modem::Tone(int tone) {
  // Only a CNG heard while still discriminating counts, and only once: the flag is cleared here.
  if (tone != MODEM_CONNECT_TONES_FAX_CNG || !discriminating_) return;
  discriminating_ = false;
  Log("CNG: a fax machine calls");
  Result("FAX", 33);
}

// Runs from Transmit, outside the engine callback in which TxType set go_data_, and throws the fax
// engine away.
void Class2Modem::StartDataCall() {
  go_data_ = false;
  fax_free(fax_);
  fax_ = nullptr;
  data_ = std::make_unique<DataLink>(false, 2400);
  if (hooks_.span_log) hooks_.span_log(data_->logging());
  // The training timeout in PollData counts from here.
  data_started_ = call_samples_;
  state_ = State::kDataTraining;
  Log("no CNG during the answer tone: answering as a data modem");
}

void Class2Modem::PollData() {
  // While training: connect once trained, with numeric code 10 at 2400 bit/s and 5 otherwise, or
  // give up after kDataTrainSamples.
  if (state_ == State::kDataTraining) {
    if (data_->trained()) {
      state_ = State::kData;
      int rate = data_->bit_rate();
      Log("data connection at " + std::to_string(rate) + " bit/s");
      Result(("CONNECT " + std::to_string(rate)).c_str(), rate == 2400 ? 10 : 5);
    } else if (call_samples_ - data_started_ > kDataTrainSamples) {
      Log("the caller's modem never trained");
      EndDataCall();
    }
    return;
  }
  // Once connected, received text goes straight to the DTE, and loss of carrier ends the call.
  std::string text = data_->TakeReceived();
  if (!text.empty()) hooks_.to_dte(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (data_->carrier_lost()) {
    Log("the caller's carrier is gone");
    EndDataCall();
  }
}

void Class2Modem::EndDataCall() {
  data_.reset();
  state_ = State::kCommand;
  Result("NO CARRIER", 3);
  hooks_.control(AT_MODEM_CONTROL_ONHOOK, nullptr);
}

void Class2Modem::EndCall() {
  if (fax_ != nullptr) fax_free(fax_);
  fax_ = nullptr;
  // The receive states stay, so the DTE can still drain queued pages and get the hangup report
  // after the engine is gone.
  if (state_ != State::kRecvData && state_ != State::kRecvStart && state_ != State::kRecvHangup)
    state_ = State::kCommand;
  hooks_.control(AT_MODEM_CONTROL_ONHOOK, nullptr);
}

void Class2Modem::Transmit(int16_t* amp, int len) {
  if (go_data_) StartDataCall();
  if (data_) {
    data_->Transmit(amp, len);
    return;
  }
  int n = fax_tx(fax_, amp, len);
  // Samples the engine leaves unfilled are zeroed so the block is always fully written.
  for (int i = n; i < len; ++i) amp[i] = 0;
}

void Class2Modem::Receive(int16_t* amp, int len) {
  // Counted even in data mode, for the training timeout.
  call_samples_ += len;
  if (data_) {
    data_->Receive(amp, len);
    return;
  }
  // The CNG detector hears the same audio as the engine while discriminating.
  if (discriminating_) modem_connect_tones_rx(cng_rx_, amp, len);
  fax_rx(fax_, amp, len);
}

void Class2Modem::Poll() {
  if (data_) {
    PollData();
    return;
  }
  if (fax_ != nullptr) {
    t30_state_t* t = t30();
    // A requested termination is delivered once, here, instead of in the command or event that
    // asked for it.
    if (want_terminate_ && !session_done_) {
      want_terminate_ = false;
      t30_terminate(t);
    }
    // The fax connection shows once the far machine's frames are awaited,
    // ahead of the session parameters that follow them.
    if (!session_done_ && t->phase == kT30PhaseBRx) ReportConnection();
    // From the second page on the engine takes the DTE's rows straight
    // from memory, and learns from us whether more pages follow.
    if (!session_done_ && calling_ && t->operation_in_progress == kOperationT4Tx) {
      // Installed again on every poll while the engine sends a page, so the rows from
      // DecodeDtePage are what it reads.
      t4_tx_set_row_read_handler(&t->t4.tx, AtReadRow, this);
    }
  }
  // Ending the call after PhaseE leaves any queued pages for PushToDte.
  if (session_done_ && fax_ != nullptr) EndCall();
  PushToDte();
}

std::string Class2Modem::SessionReport() {
  t30_stats_t stats;
  t30_get_transfer_statistics(t30(), &stats);
  int p[8];
  std::copy(session_, session_ + 8, p);
  // Calling side: fine resolution and 2D coding are reported only when both the session asks for
  // them and the far DIS offers them (bits 15 and 16).
  if (calling_) {
    const uint8_t* dis = t30()->far_dis_dtc_frame;
    p[0] = session_[0] >= 1 && DisBit(dis, 15) ? 1 : 0;
    p[4] = session_[4] >= 1 && DisBit(dis, 16) ? 1 : 0;
    session_[0] = p[0];
    session_[4] = p[4];
  } else {
    // Answering side: taken from what the engine negotiated.
    p[0] = t30()->y_resolution >= T4_Y_RESOLUTION_FINE ? 1 : 0;
    p[4] = t30()->line_encoding == T4_COMPRESSION_ITU_T4_2D ? 1 : 0;
    // Written back into session_ so DecodeDtePage decodes later DTE pages with the same settings.
    session_[0] = p[0];
    session_[4] = p[4];
  }
  // The bit rate is the engine's current one; the rest are fixed values this modem always reports.
  p[1] = BitRateCode(stats.bit_rate);
  p[2] = 0;
  p[3] = 2;
  p[5] = p[6] = p[7] = 0;
  return Params(p);
}

void Class2Modem::ReportConnection() {
  // Reports the connection once per call, whether Poll or PhaseB gets here first.
  if (connected_reported_) return;
  connected_reported_ = true;
  Info(Name("+FCON", "+FCO"));
}

int Class2Modem::PhaseB(int frame) {
  ReportConnection();
  const char* id = t30_get_rx_ident(t30());
  // Calling side: report the far ID and DIS, give the dial command its OK on the first DIS, then
  // block until the DTE has sent the page.
  if (calling_) {
    if (id != nullptr && id[0] != '\0') Info(Name("+FCSI:", "+FCI:") + "\"" + id + "\"");
    const uint8_t* dis = t30()->far_dis_dtc_frame;
    t30_stats_t stats;
    t30_get_transfer_statistics(t30(), &stats);
    int p[8] = {DisBit(dis, 15) ? 1 : 0, BitRateCode(stats.bit_rate), 0, 2, DisBit(dis, 16) ? 1 : 0,
                0, 0, 0};
    Info(Name("+FDIS:", "+FIS:") + Params(p));
    // Only the first DIS, before any page was sent, completes the dial command.
    if (pages_sent_ == 0 && state_ == State::kDialling) {
      state_ = State::kCommand;
      Ok();
    }
    // The engine wants the page now: the line waits for the DTE (a DIS
    // repeated after a failed training finds the page already here).
    if (!WaitForDtePage()) return T30_ERR_CALLDROPPED;
    // The engine reads the page as a file; for later pages Poll also swaps in the row reader.
    t30_set_tx_file(t30(), PagePath(pages_sent_ + 1).c_str(), -1, -1);
    return T30_ERR_OK;
  }
  (void)frame;
  if (id != nullptr && id[0] != '\0') Info(Name("+FTSI:", "+FTI:") + "\"" + id + "\"");
  // Answering side: the first DCS completes ATA with the session report; a later one is flagged
  // for the next +FDR to report.
  if (state_ == State::kAnswering) {
    Info(Name("+FDCS:", "+FCS:") + SessionReport());
    state_ = State::kCommand;
    Ok();
  } else {
    dcs_changed_ = true;
  }
  return T30_ERR_OK;
}

// Nothing else runs in this loop, so done must be set by what the serve_dte hook runs; it fails on
// abort, on a failed hook, or once more than kDteWaitSeconds whole seconds have passed.
bool Class2Modem::WaitFor(const bool& done) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!done) {
    if (abort_ || !hooks_.serve_dte()) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > kDteWaitSeconds) {
      Log("the DTE went quiet in the middle of a page");
      return false;
    }
  }
  return true;
}

bool Class2Modem::WaitForDtePage() {
  // The page for this number was already decoded, as when the DIS is repeated after a failed
  // training, so no wait is needed.
  if (decoded_page_ == pages_sent_ + 1) return true;  // a repeated DIS
  page_ready_ = false;
  ppm_known_ = false;
  data_out_ = false;
  rows_.clear();
  next_row_ = 0;
  return WaitFor(page_ready_);
}

void Class2Modem::SendDataByte(uint8_t c) {
  // Outside an escape, bytes are page data and DLE starts an escape.
  if (!dle_) {
    if (c == kDle)
      dle_ = true;
    else
      page_bytes_ += static_cast<char>(c);
    return;
  }
  dle_ = false;
  switch (c) {
    // DLE DLE gives one DLE and DLE SUB gives two; any other escaped byte is dropped.
    case kDle: page_bytes_ += static_cast<char>(kDle); break;
    case kSub: page_bytes_ += std::string(2, static_cast<char>(kDle)); break;
    case kEtx:
      // OK follows once the page is out on the line.
      state_ = State::kSendPost;
      // -1 leaves the post-page message unknown; +FET supplies it once GetBit has given OK.
      PageFromDteEnded(-1);
      break;
    // T.32: the post-page message right after the data.
    case ',': PageFromDteEnded(0); break;
    case ';': PageFromDteEnded(1); break;
    case '.': PageFromDteEnded(2); break;
    default: break;
  }
}

void Class2Modem::PageFromDteEnded(int ppm) {
  // Only a T.32 terminator brings the post-page message with the page.
  if (ppm >= 0) {
    page_ppm_ = ppm;
    ppm_known_ = true;
    state_ = State::kSendWait;
  }
  // A page that fails to decode sets abort_, which makes the waiting WaitFor return false and the
  // call end.
  page_ready_ = DecodeDtePage(PagePath(pages_sent_ + 1));
  if (page_ready_)
    decoded_page_ = pages_sent_ + 1;
  else
    abort_ = true;
}

std::string Class2Modem::PagePath(int page) const {
  return work_dir_ + "/page" + std::to_string(page) + ".tif";
}

bool Class2Modem::DecodeDtePage(const std::string& tiff) {
  // The first page goes to the engine as a file; later ones as rows.
  const bool to_file = pages_sent_ == 0;
  rows_.clear();
  next_row_ = 0;
  t4_rx_state_t* rx = t4_rx_init(nullptr, tiff.c_str(), T4_COMPRESSION_ITU_T4_1D);
  if (rx == nullptr) return false;
  t4_rx_set_rx_encoding(rx, session_[4] >= 1 ? T4_COMPRESSION_ITU_T4_2D : T4_COMPRESSION_ITU_T4_1D);
  t4_rx_set_image_width(rx, T4_WIDTH_R8_A4);
  t4_rx_set_x_resolution(rx, T4_X_RESOLUTION_R8);
  t4_rx_set_y_resolution(rx, session_[0] >= 1 ? T4_Y_RESOLUTION_FINE : T4_Y_RESOLUTION_STANDARD);
  // For later pages the rows are also collected for ReadRow.
  if (!to_file) t4_rx_set_row_write_handler(rx, AtWriteRow, &rows_);
  t4_rx_start_page(rx);
  for (char ch : page_bytes_) {
    uint8_t b = static_cast<uint8_t>(ch);
    // Bit 0 of +FBOR reverses each byte sent, so with FBOR 1 the byte 0x01 is decoded as 0x80.
    t4_rx_put_byte(rx, (bit_order_ & 1) ? bit_reverse8(b) : b);
  }
  t4_rx_end_page(rx);
  t4_stats_t stats;
  t4_rx_get_transfer_statistics(rx, &stats);
  t4_rx_free(rx);
  Log("the DTE's page " + std::to_string(pages_sent_ + 1) + ": " + std::to_string(stats.length) +
      " rows, " + std::to_string(stats.bad_rows) + " bad");
  // A page with no row decoded counts as a failure.
  return stats.length > 0;
}

// Hands out one stored row per call, cut to len or padded with zeros; returns 0 after the last
// row, which ends the page.
int Class2Modem::ReadRow(uint8_t* buf, size_t len) {
  if (next_row_ >= rows_.size()) return 0;
  const std::vector<uint8_t>& row = rows_[next_row_++];
  size_t n = std::min(len, row.size());
  std::memcpy(buf, row.data(), n);
  if (n < len) std::memset(buf + n, 0, len - n);
  return static_cast<int>(len);
}

int Class2Modem::PhaseD(int frame) {
  (void)frame;
  // Calling side: count the page; for the last page OK waits for PhaseE, otherwise OK now and
  // block for the next page, stopping the session if it never comes.
  if (calling_) {
    ++pages_sent_;
    Info(Name("+FPTS:", "+FPS:") + "1");
    if (page_ppm_ == 2) {
      ok_after_session_ = true;  // OK once the call has ended
      return T30_ERR_OK;
    }
    state_ = State::kCommand;
    Ok();
    // The next page must be in hand before the engine goes on.
    if (!WaitForDtePage()) want_terminate_ = true;
    return T30_ERR_OK;
  }
  // MPS maps to 0, EOM to 1, and every other post-page frame to 2, the last page.
  int ppm = frame == T30_MPS ? 0 : frame == T30_EOM ? 1 : 2;
  FinishReceivedPage(ppm);
  return T30_ERR_OK;
}

void Class2Modem::PhaseE(int completion) {
  completion_ = completion;
  session_done_ = true;
  // abort_ releases any WaitFor still blocked on the DTE.
  abort_ = true;
  Log(std::string("Class 2 session ended: ") + t30_completion_code_to_str(completion));
  // A page cut off mid-way is closed as the last page so the DTE can still fetch it.
  if (!calling_ && !rx_pages_.empty() && !rx_pages_.back().complete) {
    // The call broke off in the middle of a page.
    rx_pages_.back().complete = true;
    rx_pages_.back().ppm = 2;
  }
  // Which result is owed depends on what the DTE is waiting for: the call setup, a final OK after
  // the last page, or page data in flight; in the receive states +FDR and PushToDte report the
  // end.
  if (state_ == State::kDialling || state_ == State::kAnswering) {
    Info(Name("+FHNG:", "+FHS:") + std::to_string(HangupCode()));
    hangup_reported_ = true;
    state_ = State::kCommand;
    Result("NO CARRIER", 3);
  } else if (ok_after_session_ && state_ != State::kRecvData && state_ != State::kRecvStart) {
    Info(Name("+FHNG:", "+FHS:") + std::to_string(HangupCode()));
    hangup_reported_ = true;
    ok_after_session_ = false;
    state_ = State::kCommand;
    if (completion == T30_ERR_OK) Ok(); else Error();
  } else if (state_ == State::kSendData || state_ == State::kSendPost ||
             state_ == State::kSendWait) {
    Info(Name("+FHNG:", "+FHS:") + std::to_string(HangupCode()));
    hangup_reported_ = true;
    state_ = State::kCommand;
    Error();
  }
}

int Class2Modem::HangupCode() const {
  // 0 on success; 2 only while both abort_ and want_terminate_ are set; otherwise 50 on the
  // calling side and 100 on the answering side.
  if (completion_ == T30_ERR_OK) return 0;
  if (abort_ && want_terminate_) return 2;
  return calling_ ? 50 : 100;
}

// ---- receiving ------------------------------------------------------------

void Class2Modem::RxType(int type, int bit_rate, int short_train, int use_hdlc) {
  // The engine sets up the modem first, so the put-bit handler below replaces the engine's own on
  // the modem it just made ready.
  engine_rx_type_(engine_rx_type_data_, type, bit_rate, short_train, use_hdlc);
  // Only image modems on the answering side are tapped; HDLC control traffic is left to the
  // engine.
  if (use_hdlc || calling_) return;
  fax_modems_state_t* m = &fax_->modems;
  switch (type) {
    case T30_MODEM_V27TER: v27ter_rx_set_put_bit(&m->fast_modems.v27ter_rx, AtPutBit, this); break;
    case T30_MODEM_V29: v29_rx_set_put_bit(&m->fast_modems.v29_rx, AtPutBit, this); break;
    case T30_MODEM_V17: v17_rx_set_put_bit(&m->fast_modems.v17_rx, AtPutBit, this); break;
    default: break;
  }
}

void Class2Modem::TxType(int type, int bit_rate, int short_train, int use_hdlc) {
  if (discriminating_) {
    // The answer tone is over and no CNG came: a data modem calls. The
    // engine's DIS never goes out; the data modem takes the line instead.
    discriminating_ = false;
    go_data_ = true;
  }
  // On the calling side image modems then take their bits from GetBit, which forwards the engine's
  // bits.
  engine_tx_type_(engine_tx_type_data_, type, bit_rate, short_train, use_hdlc);
  if (use_hdlc || !calling_) return;
  fax_modems_state_t* m = &fax_->modems;
  switch (type) {
    case T30_MODEM_V27TER: v27ter_tx_set_get_bit(&m->fast_modems.v27ter_tx, AtGetBit, this); break;
    case T30_MODEM_V29: v29_tx_set_get_bit(&m->fast_modems.v29_tx, AtGetBit, this); break;
    case T30_MODEM_V17: v17_tx_set_get_bit(&m->fast_modems.v17_tx, AtGetBit, this); break;
    default: break;
  }
}

int Class2Modem::GetBit() {
  t30_state_t* t = t30();
  // Checked while the engine is in state I, until the T4 transmitter reports the end of the page's
  // data.
  if (t->state == kT30StateI && !data_out_ &&
      t4_tx_check_bit(&t->t4.tx) == SIG_STATUS_END_OF_DATA) {
    // The page is out: a DTE that ended it with DLE ETX hears OK now and
    // says with +FET what follows; the engine needs that before going on.
    data_out_ = true;
    if (!ppm_known_) {
      Ok();
      // Blocks inside the modem's bit callback until +FET arrives; on failure the session is
      // stopped.
      if (!WaitFor(ppm_known_)) want_terminate_ = true;
    }
    // Stopping at the current page ends the document after the last page; INT_MAX lets the engine
    // go on to another page.
    t->t4.tx.tiff.stop_page = page_ppm_ == 2 ? t->t4.tx.current_page : INT_MAX;
  }
  return t30_non_ecm_get_bit(t);
}

void Class2Modem::PutBit(int bit) {
  t30_state_t* t = t30();
  // Read before the engine takes the bit, since that bit may move it out of the document state.
  bool image = t->state == kT30StateDocNonEcm;
  t30_non_ecm_put_bit(t, bit);
  // Negative values are not data and are skipped, as are bits outside the image phase.
  if (!image || bit < 0) return;
  if (rx_pages_.empty() || rx_pages_.back().complete) rx_pages_.emplace_back();
  // Bits fill each byte from bit 0 up, so the first bit received lands in the low bit.
  bit_acc_ |= static_cast<uint32_t>(bit & 1) << bit_count_;
  if (++bit_count_ < 8) return;
  uint8_t b = static_cast<uint8_t>(bit_acc_);
  if (ReverseReceived()) b = bit_reverse8(b);
  std::string& data = rx_pages_.back().data;
  data += static_cast<char>(b);
  // Each data DLE is doubled, as the DTE stream needs.
  if (b == kDle) data += static_cast<char>(kDle);
  bit_acc_ = 0;
  bit_count_ = 0;
}

bool Class2Modem::ReverseReceived() const {
  // The draft-dialect modems DTEs were written for (efax, mgetty) hand
  // received page data over with the first bit in the high bit when +FBOR is
  // 0, though they take data to send with the first bit low; T.32 made both
  // directions alike.
  bool reversed = (bit_order_ & 1) != 0;
  // For Class 2 the low bit of +FBOR works the other way round, so FBOR 0 reverses received bytes
  // there and not in Class 2.0.
  return dialect_ == Dialect::kClass2 ? !reversed : reversed;
}

void Class2Modem::FinishReceivedPage(int ppm) {
  // Opens a page if none is open, so a page with no image bits still reaches the DTE.
  if (rx_pages_.empty() || rx_pages_.back().complete) rx_pages_.emplace_back();
  RxPage& page = rx_pages_.back();
  // A partly filled byte is flushed with its unfilled high bits zero.
  if (bit_count_ > 0) {
    uint8_t b = static_cast<uint8_t>(bit_acc_);
    if (ReverseReceived()) b = bit_reverse8(b);
    page.data += static_cast<char>(b);
    if (b == kDle) page.data += static_cast<char>(kDle);
  }
  bit_acc_ = 0;
  bit_count_ = 0;
  page.complete = true;
  page.ppm = ppm;
}

void Class2Modem::PushToDte() {
  // A +FDR that found no pages waits in kRecvHangup; once the session has ended it gets the hangup
  // code and OK here.
  if (state_ == State::kRecvHangup && session_done_) {
    Info(Name("+FHNG:", "+FHS:") + std::to_string(HangupCode()));
    hangup_reported_ = true;
    ok_after_session_ = false;
    state_ = State::kCommand;
    Ok();
    return;
  }
  if (state_ != State::kRecvData || rx_pages_.empty()) return;
  RxPage& page = rx_pages_.front();
  // New bytes of the front page go out as they arrive, so a page streams before it is complete.
  if (page.sent < page.data.size()) {
    hooks_.to_dte(reinterpret_cast<const uint8_t*>(page.data.data()) + page.sent,
                  page.data.size() - page.sent);
    page.sent = page.data.size();
  }
  if (!page.complete) return;
  // A complete page is closed with DLE ETX, its status and post-page message, then OK; the next
  // page waits for another +FDR.
  const uint8_t end[2] = {kDle, kEtx};
  hooks_.to_dte(end, 2);
  Info(Name("+FPTS:", "+FPS:") + "1");
  Info("+FET:" + std::to_string(page.ppm));
  last_rx_ppm_ = page.ppm;
  rx_pages_.pop_front();
  state_ = State::kCommand;
  Ok();
}

}  // namespace vline
