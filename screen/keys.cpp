#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "screen.h"
#include "terminal.h"

namespace {

enum Modifier { Plain, Shift, Ctrl, Alt };

// Scan codes of the PC's extended keys: plain, with Shift, Ctrl, Alt.
struct ExtendedKey {
  uint8_t scan[4];
};
constexpr ExtendedKey F1 = {{59, 84, 94, 104}};
constexpr ExtendedKey F11 = {{133, 135, 137, 139}};
constexpr ExtendedKey F12 = {{134, 136, 138, 140}};
constexpr ExtendedKey Home = {{71, 71, 119, 151}};
constexpr ExtendedKey Up = {{72, 72, 141, 152}};
constexpr ExtendedKey PgUp = {{73, 73, 132, 153}};
constexpr ExtendedKey Left = {{75, 75, 115, 155}};
constexpr ExtendedKey Right = {{77, 77, 116, 157}};
constexpr ExtendedKey End = {{79, 79, 117, 159}};
constexpr ExtendedKey Down = {{80, 80, 145, 160}};
constexpr ExtendedKey PgDn = {{81, 81, 118, 161}};
constexpr ExtendedKey Ins = {{82, 82, 146, 162}};
constexpr ExtendedKey Del = {{83, 83, 147, 163}};

ExtendedKey FunctionKey(int n) {  // 1 ... 12
  if (n == 11) return F11;
  if (n == 12) return F12;
  ExtendedKey k = F1;
  for (auto& s : k.scan) s = static_cast<uint8_t>(s + n - 1);
  return k;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl); the PC has one
// code per key and modifier, Ctrl before Alt before Shift.
Modifier FromParameter(int p) {
  int bits = p > 1 ? p - 1 : 0;
  if (bits & 4) return Ctrl;
  if (bits & 2) return Alt;
  if (bits & 1) return Shift;
  return Plain;
}

// Alt+letter: the scan code of the letter's key.
int AltLetterScan(char c) {
  static constexpr char rows[] = "qwertyuiop....asdfghjkl.....zxcvbnm";
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int i = 0; rows[i]; ++i)
    if (rows[i] == c && c != '.') return 16 + i;
  return 0;
}

int AltOtherScan(char c) {
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  if (c == 0x7F || c == 0x08) return 14;  // Alt+Backspace
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  pending_ += bytes;
  Decode(false);
}

void KeyDecoder::Flush() { Decode(true); }

int KeyDecoder::Next() {
  int code = codes_.front();
  codes_.pop_front();
  return code;
}

void KeyDecoder::Clear() {
  pending_.clear();
  codes_.clear();
  afterReturn_ = false;
}

void KeyDecoder::Decode(bool final) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    auto b = static_cast<uint8_t>(pending_[at]);
    bool wasReturn = afterReturn_;
    afterReturn_ = false;
    if (b == 0x1B) {
      std::size_t used = DecodeEscape(at, final, false);
      if (used == 0) break;  // wait for the rest of the sequence
      at += used;
      continue;
    }
    if (b == '\r') {
      Push(13);
      afterReturn_ = true;
    } else if (b == '\n') {
      if (!wasReturn) Push(13);
    } else if (b == 0x7F) {
      Push(8);
    } else if (b < 0x80) {
      Push(b);
    } else {
      // A UTF-8 character becomes its code page 437 byte, when it has one.
      std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (at + len > pending_.size() && !final) break;
      uint32_t cp = len == 1 ? 0xFFFFFFFFu : (b & (0x7Fu >> len));
      for (std::size_t i = 1; i < len && at + i < pending_.size(); ++i)
        cp = (cp << 6) | (static_cast<uint8_t>(pending_[at + i]) & 0x3Fu);
      int ch = at + len <= pending_.size() ? Cp437FromUnicode(cp) : -1;
      if (ch >= 0) Push(ch);
      at += std::min(len, pending_.size() - at);
      continue;
    }
    ++at;
  }
  pending_.erase(0, at);
}

std::size_t KeyDecoder::DecodeEscape(std::size_t at, bool final, bool alt) {
  const std::string& p = pending_;
  std::size_t n = p.size() - at;
  auto extended = [&](const ExtendedKey& k, Modifier m) {
    if (alt) m = Alt;
    PushExtended(k.scan[m]);
  };
  if (n < 2) {
    if (!final) return 0;
    Push(27);
    return 1;
  }
  char c = p[at + 1];
  if (c == '[' || c == 'O') {
    // Control sequence: parameters, then one final character.
    std::size_t i = at + 2;
    if (c == '[' && i < p.size() && p[i] == '[') {
      // The Linux console's F1-F5: ESC [ [ A ... E.
      if (i + 1 >= p.size()) {
        if (!final) return 0;
      } else if (p[i + 1] >= 'A' && p[i + 1] <= 'E') {
        extended(FunctionKey(p[i + 1] - 'A' + 1), Plain);
        return 4;
      }
      Push(27);
      return 1;
    }
    std::vector<int> params;
    int value = -1;
    while (i < p.size() && (IsDigit(p[i]) || p[i] == ';')) {
      if (p[i] == ';') {
        params.push_back(value < 0 ? 1 : value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value * 10) + (p[i] - '0');
        if (value > 9999) value = 9999;
      }
      ++i;
    }
    if (value >= 0) params.push_back(value);
    if (i >= p.size()) {
      if (!final) return 0;
      if (n == 2 && c == 'O') {  // ESC O alone: Alt+O
        PushExtended(AltLetterScan('O'));
        return 2;
      }
      Push(27);
      return 1;
    }
    char last = p[i];
    std::size_t used = i - at + 1;
    if (last < 0x40 || last > 0x7E) {  // not a sequence after all
      Push(27);
      return 1;
    }
    int first = params.empty() ? 1 : params[0];
    Modifier mod = FromParameter(params.size() >= 2 ? params[1] : (c == 'O' ? first : 1));
    switch (last) {
      case 'A': extended(Up, mod); break;
      case 'B': extended(Down, mod); break;
      case 'C': extended(Right, mod); break;
      case 'D': extended(Left, mod); break;
      case 'H': extended(Home, mod); break;
      case 'F': extended(End, mod); break;
      case 'P': case 'Q': case 'R': case 'S': extended(FunctionKey(last - 'P' + 1), mod); break;
      case 'Z': PushExtended(15); break;  // Shift+Tab
      case 'M': if (c == 'O') Push(13); break;  // keypad Enter
      case '~':
      case '^': {  // '^' marks Ctrl on rxvt
        if (last == '^') mod = Ctrl;
        switch (first) {
          case 1: case 7: extended(Home, mod); break;
          case 2: extended(Ins, mod); break;
          case 3: extended(Del, mod); break;
          case 4: case 8: extended(End, mod); break;
          case 5: extended(PgUp, mod); break;
          case 6: extended(PgDn, mod); break;
          case 11: case 12: case 13: case 14: case 15: extended(FunctionKey(first - 10), mod); break;
          case 17: case 18: case 19: case 20: case 21: extended(FunctionKey(first - 11), mod); break;
          case 23: case 24: extended(FunctionKey(first - 12), mod); break;
          default: break;  // a key the PC does not have
        }
        break;
      }
      default: break;
    }
    return used;
  }
  if (c == 0x1B) {
    // ESC before a whole sequence: the same key with Alt.
    if (n < 3) {
      if (!final) return 0;
      Push(27);
      return 1;
    }
    if (!alt && (p[at + 2] == '[' || p[at + 2] == 'O')) {
      std::size_t used = DecodeEscape(at + 1, final, true);
      // 1: the inner ESC stood alone and was taken for Esc; the second ESC
      // is decoded afresh.
      return used <= 1 ? used : used + 1;
    }
    Push(27);
    return 1;
  }
  if (int scan = AltLetterScan(c) ? AltLetterScan(c) : AltOtherScan(c)) {
    PushExtended(scan);
    return 2;
  }
  Push(27);
  return 1;
}

std::vector<int> DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  d.Feed(bytes);
  d.Flush();
  std::vector<int> codes;
  while (d.Ready()) codes.push_back(d.Next());
  return codes;
}

namespace {

long MsSince(double then) {
  double d = ClockSeconds() - then;
  if (d < 0) d += 86400;
  // Rounded by hand: the one call into libm would map it into every start.
  return static_cast<long>(d * 1000 + 0.5);
}

// Takes in what waits on the keyboard without blocking.
void ReadInput(ScreenState& s) {
  if (!s.readInput || s.inputEnded) return;
  pollfd p{s.inputFd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
  char buffer[256];
  ssize_t n = read(s.inputFd, buffer, sizeof buffer);
  if (n > 0) {
    s.keys.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    s.lastKeyByteAt = ClockSeconds();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // The end of input: nothing more can come, and nothing should wake us.
    s.inputEnded = true;
    UnregisterWakeFd(s.inputFd);
    s.keys.Flush();
  }
}

void ReadWaitingKeys() { ReadInput(Screen()); }

}  // namespace

void KeyboardTakesInput() { SetIdleHook(ReadWaitingKeys); }

bool KeyWaiting() {
  ScreenState& s = Screen();
  TerminalPoll(s);
  ReadInput(s);
  if (s.keys.Unfinished() && MsSince(s.lastKeyByteAt) >= EscTimeoutMs) s.keys.Flush();
  return s.keys.Ready();
}

bool KeySequenceUnfinished() { return Screen().keys.Unfinished(); }

int ReadKeyCode() {
  ScreenState& s = Screen();
  for (;;) {
    if (KeyWaiting()) return s.keys.Next();
    // A script's input has run out: answer as if Enter was pressed, so a
    // run without a keyboard never hangs on a key.
    if (!s.keys.Unfinished() && (!s.readInput || s.inputEnded)) return 13;
    // Only a key can end this wait, and a key wakes the idle at once; an
    // unfinished sequence needs the clock for its timeout.
    if (s.keys.Unfinished())
      GiveTimeSlice();
    else
      CurrentClock().Idle(1000);
  }
}

void InjectKeyBytes(std::string_view bytes) {
  ScreenState& s = Screen();
  s.keys.Feed(bytes);
  s.lastKeyByteAt = ClockSeconds();
}
