/*
 * Turns script text into a list of Step records, one per non-blank line, and renders byte strings
 * readably for messages. ParseScript runs a fresh LineParser over each line. The parser first
 * splits the line into tokens (words, quoted strings, /patterns/, parentheses and stars), then
 * walks them with one cursor, filling the Step according to the command word. Byte items, options
 * and numbers are read by helpers that all advance that cursor, and Finished checks that nothing
 * is left. Errors go through Fail, which keeps only the first reason; ParseScript then prefixes it
 * with the script name and line number.
 */
#include "script.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace simmodem {

namespace {

// Names of the byte values 0 through 31, indexed by value. NamedByte uses them to parse names and
// Show uses them to print "<CR>"-style names.
const char* const ControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                      "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                      "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                      "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Looks up a byte by name: the four extra names first, then the control names by their index, so
// "CR" gives 13 and "ESC" gives 27. For any other word, including lowercase names, it returns
// false and leaves out untouched.
bool NamedByte(const std::string& word, uint8_t& out) {
  if (word == "XON") return out = 0x11, true;
  if (word == "XOFF") return out = 0x13, true;
  if (word == "SP") return out = 0x20, true;
  if (word == "DEL") return out = 0x7F, true;
  for (int i = 0; i < 32; ++i)
    if (word == ControlNames[i]) return out = static_cast<uint8_t>(i), true;
  return false;
}

// Value of one hex digit in either case, or -1 for any other character; callers treat -1 as a
// syntax error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One lexical unit of a line. Word holds a run of characters up to a blank or one of " ( ) * #;
// String holds the text with escapes already applied; Regex holds the text between the slashes
// unchanged; Open, Close and Star carry no text.
struct Token {
  enum Kind { Word, String, Regex, Open, Close, Star } kind;
  std::string text;
  // Lets hex:"...", file:"..." and key="..." take a quoted value written directly after them; the
  // first token on a line is never glued.
  bool glued = false;  // no blank before it
};

class LineParser {
 public:
  LineParser(const std::string& line, const std::string& baseDir) : line_(line), baseDir_(baseDir) {}

  // Splits line_ into tokens_. A space, tab or CR separates tokens and sets blank, so the next
  // token is not glued. A # outside quotes and patterns ends the line as a comment. Returns false
  // with the reason in error_ on an unterminated quote or pattern, or on a bad escape.
  bool Tokenize() {
    std::size_t i = 0;
    bool blank = true;
    while (i < line_.size()) {
      char c = line_[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        blank = true;
        ++i;
        continue;
      }
      if (c == '#') break;
      Token t{Token::Word, {}, !blank && !tokens_.empty()};
      blank = false;
      if (c == '"') {
        t.kind = Token::String;
        if (!QuotedString(i, t.text)) return false;
      } else if (c == '/') {
        t.kind = Token::Regex;
        std::size_t end = i + 1;
        while (end < line_.size() && line_[end] != '/') end += line_[end] == '\\' ? 2 : 1;
        if (end >= line_.size()) return Fail("pattern without closing /");
        t.text = line_.substr(i + 1, end - i - 1);
        i = end + 1;
      } else if (c == '(' || c == ')' || c == '*') {
        t.kind = c == '(' ? Token::Open : c == ')' ? Token::Close : Token::Star;
        ++i;
      } else {
        std::size_t end = i;
        while (end < line_.size() && std::string(" \t\r\"()*#").find(line_[end]) == std::string::npos) ++end;
        t.text = line_.substr(i, end - i);
        i = end;
      }
      tokens_.push_back(std::move(t));
    }
    return true;
  }

  // Fills step from the tokens. A blank or comment-only line returns true with no step, which
  // ParseScript detects through empty(). Each command branch reads its arguments and ends with
  // Finished, so trailing text is an error.
  bool Parse(Step& step) {
    if (!Tokenize()) return false;
    if (tokens_.empty()) return true;
    // Word() yields an empty string when the first token is not a word, for example when a line
    // starts with a quoted string.
    std::string cmd = Word();
    if (cmd.empty()) return Fail("a step begins with a word");
    step.op = Op::End;
    if (cmd == "expect") return ParseExpect(step);
    if (cmd == "send") {
      step.op = Op::Send;
      while (pos_ < tokens_.size()) {
        if (tokens_[pos_].kind != Token::String) return Fail("send takes quoted lines");
        step.lines.push_back(tokens_[pos_++].text);
      }
      if (step.lines.empty()) return Fail("send needs a quoted line");
      return true;
    }
    // raw and data take byte items. data also accepts end= and must end up with exactly one end
    // byte; the default from Step already has one.
    if (cmd == "raw" || cmd == "data") {
      step.op = cmd == "raw" ? Op::Raw : Op::Data;
      if (!Items(step.bytes)) return false;
      if (step.op == Op::Data && !Options(step, {"end"})) return false;
      if (step.op == Op::Data && step.endBytes.size() != 1) return Fail("data ends with one byte");
      return Finished();
    }
    if (cmd == "carrier" || cmd == "cts" || cmd == "dsr" || cmd == "ri") {
      step.modemLine = cmd == "carrier" ? ModemLine::Carrier
                       : cmd == "cts"   ? ModemLine::Cts
                       : cmd == "dsr"   ? ModemLine::Dsr
                                        : ModemLine::Ri;
      std::string state = Word();
      // "ri pulse" takes optional seconds, default 1. Any other word after a modem line name must
      // be on or off.
      if (cmd == "ri" && state == "pulse") {
        step.op = Op::RiPulse;
        step.seconds = 1;
        if (pos_ < tokens_.size() && !Seconds(step.seconds)) return false;
        return Finished();
      }
      step.op = Op::SetLine;
      if (!OnOff(state, step.on)) return false;
      return Finished();
    }
    if (cmd == "pause" || cmd == "timeout") {
      step.op = cmd == "pause" ? Op::Pause : Op::Timeout;
      if (!Seconds(step.seconds)) return false;
      return Finished();
    }
    if (cmd == "echo") {
      step.op = Op::Echo;
      if (!OnOff(Word(), step.on)) return false;
      return Finished();
    }
    if (cmd == "log") {
      step.op = Op::Log;
      if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::String) return Fail("log takes a quoted note");
      step.text = tokens_[pos_++].text;
      return Finished();
    }
    if (cmd == "end") {
      step.op = Op::End;
      if (pos_ < tokens_.size()) {
        if (Word() != "loose") return Fail("end takes nothing or \"loose\"");
        step.loose = true;
      }
      return Finished();
    }
    return Fail("unknown step \"" + cmd + "\"");
  }

  bool empty() const { return tokens_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // After expect, a quoted string means an exact line and /.../ means a pattern; otherwise a
  // keyword selects the kind. The pattern is compiled here, once, so a syntax error in it is
  // reported with its script line and not while the script runs.
  bool ParseExpect(Step& step) {
    if (pos_ >= tokens_.size()) return Fail("expect what?");
    const Token& t = tokens_[pos_];
    if (t.kind == Token::String) {
      step.op = Op::ExpectLine;
      step.text = t.text;
      ++pos_;
      return Finished();
    }
    if (t.kind == Token::Regex) {
      step.op = Op::ExpectLine;
      step.hasPattern = true;
      step.patternText = t.text;
      try {
        // Held in a shared_ptr, so copies of the Step share one compiled regex.
        step.pattern = std::make_shared<std::regex>(t.text, std::regex::ECMAScript);
      } catch (const std::regex_error& e) {
        return Fail(std::string("bad pattern: ") + e.what());
      }
      ++pos_;
      return Finished();
    }
    std::string what = Word();
    if (what == "any") {
      step.op = Op::ExpectLine;
      step.anyLine = true;
      return Finished();
    }
    if (what == "bytes") {
      step.op = Op::ExpectBytes;
      if (!Items(step.bytes)) return false;
      if (step.bytes.empty()) return Fail("expect bytes needs bytes");
      return Finished();
    }
    if (what == "until") {
      step.op = Op::ExpectUntil;
      if (!Items(step.bytes)) return false;
      if (step.bytes.empty()) return Fail("expect until needs a terminator");
      return Options(step, {"save", "append", "min", "max"}) && Finished();
    }
    if (what == "count") {
      step.op = Op::ExpectCount;
      if (!Number(step.count) || step.count <= 0) return Fail("expect count needs a positive number");
      return Options(step, {"save", "append"}) && Finished();
    }
    if (what == "data") {
      step.op = Op::ExpectData;
      if (!Items(step.bytes)) return false;
      // Without items hasContent stays false, so "expect data" accepts any content and only the
      // options check it.
      step.hasContent = !step.bytes.empty();
      return Options(step, {"end", "save", "append", "same", "size", "min", "max"}) && Finished();
    }
    if (what == "silence") {
      step.op = Op::ExpectSilence;
      if (!Seconds(step.seconds)) return false;
      if (pos_ < tokens_.size()) {
        std::string w = Word();
        char* end = nullptr;
        // Only "grace=SECONDS" is accepted, as in "expect silence 2 grace=0.5". end stays null
        // when the prefix is missing; a negative value or trailing characters fail too.
        step.grace = w.rfind("grace=", 0) == 0 ? std::strtod(w.c_str() + 6, &end) : -1;
        if (step.grace < 0 || !end || *end != '\0') return Fail("expected grace=SECONDS");
      }
      return Finished();
    }
    if (what == "dtr") {
      step.op = Op::ExpectDtr;
      return OnOff(Word(), step.on) && Finished();
    }
    if (what == "rate") {
      step.op = Op::ExpectRate;
      long rate = 0;
      if (!Number(rate) || rate <= 0) return Fail("expect rate needs a rate");
      step.rate = static_cast<uint32_t>(rate);
      return Finished();
    }
    if (what == "close") {
      step.op = Op::ExpectClose;
      return Finished();
    }
    return Fail("unknown expectation \"" + what + "\"");
  }

  // Byte items up to the first option (a word with "=") or the end.
  bool Items(std::string& out) {
    // Stopping at a word that contains '=' leaves the options to Options. A stray ) is caught here
    // so the message names it.
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_];
      if (t.kind == Token::Word && t.text.find('=') != std::string::npos) break;
      if (t.kind == Token::Close) return Fail("unmatched )");
      if (!Item(out)) return false;
    }
    return true;
  }

  // Reads one item and appends it to out. An item is a quoted string, a word standing for bytes,
  // or a parenthesised group read recursively into one. A following "* N" repeats the item N
  // times, so ("ab" CR)*2 appends "ab\rab\r", and *0 appends nothing.
  bool Item(std::string& out) {
    std::string one;
    const Token& t = tokens_[pos_++];
    if (t.kind == Token::String) {
      one = t.text;
    } else if (t.kind == Token::Open) {
      for (;;) {
        if (pos_ >= tokens_.size()) return Fail("( without )");
        if (tokens_[pos_].kind == Token::Close) break;
        if (!Item(one)) return false;
      }
      ++pos_;
    } else if (t.kind == Token::Word) {
      if (!WordBytes(t.text, one)) return false;
    } else {
      return Fail("unexpected " + std::string(t.kind == Token::Regex ? "pattern" : "*"));
    }
    if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::Star) {
      ++pos_;
      long times = 0;
      // The count is the next word; a "*" without a count, or with a negative one, fails.
      if (!Number(times) || times < 0) return Fail("* needs a count");
      for (long i = 0; i < times; ++i) out += one;
    } else {
      out += one;
    }
    return true;
  }

  // A word that stands for bytes: a control name, 0xNN, hex:..., file:...
  bool WordBytes(const std::string& w, std::string& out) {
    uint8_t b = 0;
    if (NamedByte(w, b)) {
      out.push_back(static_cast<char>(b));
      return true;
    }
    // "0x" followed by one or two hex digits, so 0x7 and 0x7F are each one byte. Longer forms such
    // as 0x100 fall through to the unknown-item error.
    if ((w.size() == 3 || w.size() == 4) && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
      int value = 0;
      for (std::size_t i = 2; i < w.size(); ++i) {
        int d = HexDigit(w[i]);
        if (d < 0) return Fail("bad byte " + w);
        value = value * 16 + d;
      }
      out.push_back(static_cast<char>(value));
      return true;
    }
    // The digits come from the rest of the word or from a glued quoted string, so hex:"0d 0a"
    // gives CR LF.
    if (w.rfind("hex:", 0) == 0) return HexBytes(GluedValue(w.substr(4)), out);
    if (w.rfind("file:", 0) == 0) {
      std::string path = GluedValue(w.substr(5));
      // Relative paths resolve against the script's directory, and the whole file is appended as
      // raw bytes.
      std::ifstream in(Resolve(path), std::ios::binary);
      if (!in) return Fail("cannot read " + path);
      std::ostringstream content;
      content << in.rdbuf();
      out += content.str();
      return true;
    }
    return Fail("unknown byte item \"" + w + "\"");
  }

  // The value after "hex:", "file:" or "key=": the rest of the word, or a
  // quoted string written right after it.
  std::string GluedValue(const std::string& rest) {
    // A glued quoted string counts only when nothing follows the colon or "=", so key=abc never
    // swallows the next token.
    if (rest.empty() && pos_ < tokens_.size() && tokens_[pos_].kind == Token::String && tokens_[pos_].glued)
      return tokens_[pos_++].text;
    return rest;
  }

  // Reads hex digit pairs, high digit first. Spaces, commas and colons between digits are ignored,
  // so "0d:0a" and "0d0a" give the same two bytes. A digit left over at the end is an error.
  bool HexBytes(const std::string& text, std::string& out) {
    int high = -1;
    for (char c : text) {
      if (c == ' ' || c == ',' || c == ':') continue;
      int d = HexDigit(c);
      if (d < 0) return Fail("bad hex digit in " + text);
      if (high < 0)
        high = d;
      else {
        out.push_back(static_cast<char>(high * 16 + d));
        high = -1;
      }
    }
    if (high >= 0) return Fail("odd number of hex digits in " + text);
    return true;
  }

  // Reads key=value tokens to the end of the line and accepts only the keys in allowed. File keys
  // are resolved against the script directory, end= is a comma list, and the rest (size, min, max)
  // must be non-negative decimal numbers. A repeated key overwrites the earlier value.
  bool Options(Step& step, std::initializer_list<const char*> allowed) {
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_];
      std::size_t eq = t.kind == Token::Word ? t.text.find('=') : std::string::npos;
      if (eq == std::string::npos) return Fail("expected an option (key=value)");
      std::string key = t.text.substr(0, eq);
      ++pos_;
      std::string value = GluedValue(t.text.substr(eq + 1));
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) return Fail("unknown option " + key);
      if (key == "save" || key == "append" || key == "same") {
        if (value.empty()) return Fail(key + "= needs a file name");
        (key == "save" ? step.save : key == "append" ? step.append : step.same) = Resolve(value);
      } else if (key == "end") {
        // The default end byte is cleared, so end= replaces it instead of extending it. Each
        // comma-separated part is one literal character or a byte word, so end=ETX,EOT gives two
        // end bytes.
        step.endBytes.clear();
        std::size_t start = 0;
        while (start <= value.size()) {
          std::size_t comma = value.find(',', start);
          std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          if (part.size() == 1)
            step.endBytes.push_back(part[0]);  // a literal character such as . or ,
          else if (!WordBytes(part, step.endBytes))
            return false;
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      } else {
        char* end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < 0) return Fail(key + "= needs a number");
        (key == "size" ? step.size : key == "min" ? step.min : step.max) = n;
      }
    }
    return true;
  }

  std::string Resolve(const std::string& path) const {
    // Empty and absolute paths are returned unchanged, and so is every path when no base directory
    // is given.
    if (path.empty() || path[0] == '/' || baseDir_.empty()) return path;
    return baseDir_ + "/" + path;
  }

  // Consumes the next token only when it is a word. Otherwise it returns an empty string without
  // advancing, and callers treat that as a missing argument.
  std::string Word() {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::Word) return {};
    return tokens_[pos_++].text;
  }

  // Sets no error itself; callers fail with their own message. strtol accepts a sign, so negative
  // numbers reach the callers' range checks.
  bool Number(long& n) {
    std::string w = Word();
    char* end = nullptr;
    n = std::strtol(w.c_str(), &end, 10);
    return !w.empty() && *end == '\0';
  }

  // Accepts any non-negative value that strtod reads in full, such as 0.25.
  bool Seconds(double& s) {
    std::string w = Word();
    char* end = nullptr;
    s = std::strtod(w.c_str(), &end);
    if (w.empty() || *end != '\0' || s < 0) return Fail("expected seconds");
    return true;
  }

  bool OnOff(const std::string& w, bool& on) {
    if (w == "on") return on = true, true;
    if (w == "off") return on = false, true;
    return Fail("expected on or off");
  }

  bool Finished() {
    if (pos_ < tokens_.size()) return Fail("unexpected text after the step");
    return true;
  }

  bool QuotedString(std::size_t& i, std::string& out) {
    ++i;
    while (i < line_.size() && line_[i] != '"') {
      char c = line_[i++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i >= line_.size()) break;
      char e = line_[i++];
      switch (e) {
        case 'r': out.push_back('\r'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'x': {
          int h = i < line_.size() ? HexDigit(line_[i]) : -1;
          int l = i + 1 < line_.size() ? HexDigit(line_[i + 1]) : -1;
          if (h < 0 || l < 0) return Fail("\\x needs two hex digits");
          out.push_back(static_cast<char>(h * 16 + l));
          i += 2;
          break;
        }
        default: return Fail(std::string("unknown escape \\") + e);
      }
    }
    if (i >= line_.size()) return Fail("quote without end");
    ++i;
    return true;
  }

  // Only the first reason is kept, so a caller's general message never hides the specific one
  // found deeper.
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  std::string line_;
  std::string baseDir_;
  std::vector<Token> tokens_;
  // Index of the next unread token; every reading helper advances it.
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Each step keeps its 1-based line number, and blank lines still count toward that number. The
// first failing line stops the parse with "name:line: reason".
bool ParseScript(const std::string& text, const std::string& name, const std::string& baseDir,
                 Script& script, std::string& error) {
  script.name = name;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    LineParser parser(line, baseDir);
    Step step;
    step.line = number;
    if (!parser.Parse(step)) {
      error = name + ":" + std::to_string(number) + ": " + parser.error();
      return false;
    }
    if (parser.empty()) continue;
    // A line that produced tokens contains a non-blank character, so first is a valid index.
    // Trailing CR and spaces are trimmed from the copy kept for messages.
    std::size_t first = line.find_first_not_of(" \t");
    step.source = line.substr(first);
    while (!step.source.empty() && (step.source.back() == '\r' || step.source.back() == ' ')) step.source.pop_back();
    script.steps.push_back(std::move(step));
  }
  return true;
}

// Stops once the output exceeds max characters and then appends "...", so the result can pass max
// by one rendered byte plus the dots. With max 160, 41 CR bytes give 164 characters followed by
// "...".
std::string Show(const std::string& bytes, std::size_t max) {
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 0x20 && b < 0x7F)
      out.push_back(ch);
    else if (b < 0x20)
      out += std::string("<") + ControlNames[b] + ">";
    else {
      // Bytes 0x7F and above are shown as two uppercase hex digits, so 0xFF becomes "<FF>".
      static const char* hex = "0123456789ABCDEF";
      out += std::string("<") + hex[b >> 4] + hex[b & 15] + ">";
    }
    if (out.size() > max) {
      out += "...";
      break;
    }
  }
  return out;
}

}  // namespace simmodem
