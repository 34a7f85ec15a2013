/*
 * Encodes and decodes the telnet layer of the COM-PORT-OPTION protocol. TelnetDecoder::Feed is a
 * byte-at-a-time state machine. It appends plain data to one string and completed negotiations and
 * subnegotiations to a command list. Its state persists between calls. The free functions build
 * the outgoing forms: escaped data, three-byte negotiations, subnegotiations wrapped in IAC SB ...
 * IAC SE, and one- and four-byte values.
 */
#include "rfc2217.h"

namespace rfc2217 {

void TelnetDecoder::Feed(std::string_view bytes, std::string& data,
                         std::vector<TelnetCommand>& commands) {
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    switch (state_) {
      case State::Data:
        // "A IAC IAC B" yields data "A", 0xFF, "B". A lone IAC switches state and emits nothing
        // yet.
        if (b == Iac)
          state_ = State::Iac;
        else
          data.push_back(ch);
        break;
      case State::Iac:
        if (b == Iac) {
          data.push_back(ch);
          state_ = State::Data;
        } else if (b == Will || b == Wont || b == Do || b == Dont) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == Sb) {
          // Resets any earlier subnegotiation so its bytes cannot leak into this one.
          sub_ = TelnetCommand{Sb, 0, {}};
          subHasOption_ = false;
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA and the like carry nothing for us
        }
        break;
      case State::Option:
        commands.push_back(TelnetCommand{verb_, b, {}});
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == Iac)
          state_ = State::SubIac;
        else if (!subHasOption_) {
          sub_.option = b;
          subHasOption_ = true;
        } else
          sub_.data.push_back(ch);
        break;
      case State::SubIac:
        // Only IAC SE completes a subnegotiation. Until then nothing reaches the command list.
        if (b == Se) {
          commands.push_back(sub_);
          state_ = State::Data;
        } else {
          // IAC IAC inside a subnegotiation is one 255; anything else is
          // malformed and is kept as a byte rather than lost.
          if (!subHasOption_) {
            sub_.option = b;
            subHasOption_ = true;
          } else
            sub_.data.push_back(ch);
          state_ = State::Sub;
        }
        break;
    }
  }
}

std::string EscapeData(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char ch : bytes) {
    out.push_back(ch);
    // 0xFF goes out as 0xFF 0xFF, so the receiver's decoder hands back one data byte.
    if (static_cast<uint8_t>(ch) == Iac) out.push_back(ch);
  }
  return out;
}

std::string Negotiation(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(Iac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string ComPortCommand(uint8_t command, std::string_view value) {
  std::string out{static_cast<char>(Iac), static_cast<char>(Sb), static_cast<char>(OptComPort),
                  static_cast<char>(command)};
  // The value is escaped too, because a rate such as 0x0000FF00 contains 0xFF.
  out += EscapeData(value);
  out.push_back(static_cast<char>(Iac));
  out.push_back(static_cast<char>(Se));
  return out;
}

std::string ByteValue(uint8_t value) { return std::string(1, static_cast<char>(value)); }

std::string RateValue(uint32_t rate) {
  std::string out(4, '\0');
  // 9600 is 0x00002580 and travels as 00 00 25 80.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((rate >> (24 - 8 * i)) & 0xFF);
  return out;
}

uint32_t ReadRate(std::string_view value) {
  uint32_t rate = 0;
  // A shorter value reads only the bytes it has: two bytes 25 80 give 9600.
  for (std::size_t i = 0; i < 4 && i < value.size(); ++i)
    rate = (rate << 8) | static_cast<uint8_t>(value[i]);
  return rate;
}

}  // namespace rfc2217
