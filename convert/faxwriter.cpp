#include "faxwriter.h"

#include <algorithm>
#include <bit>

#include "t4codes.h"

namespace {

// A code turned round so that its first transmitted bit is bit 0.
struct LsbCode {
  uint8_t length;
  uint16_t bits;
};

constexpr LsbCode Reverse(T4Code code) {
  uint16_t bits = 0;
  for (int i = 0; i < code.length; ++i) {
    if (code.code & (1u << (code.length - 1 - i))) bits |= static_cast<uint16_t>(1u << i);
  }
  return {code.length, bits};
}

template <std::size_t N>
constexpr std::array<LsbCode, N> ReverseAll(const std::array<T4Code, N>& table) {
  std::array<LsbCode, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = Reverse(table[i]);
  return out;
}

constexpr auto WhiteTerm = ReverseAll(WhiteTerminating);
constexpr auto BlackTerm = ReverseAll(BlackTerminating);
constexpr auto WhiteMake = ReverseAll(WhiteMakeUp);
constexpr auto BlackMake = ReverseAll(BlackMakeUp);
constexpr LsbCode Eol = Reverse(EndOfLine);

// First pixel at or after p whose colour differs from white (or black); n when none.
int NextChange(const uint8_t* pixels, int p, int n, bool white) {
  while (p < n) {
    uint8_t byte = pixels[p >> 3];
    if (!white) byte = static_cast<uint8_t>(~byte);
    int passed = p & 7;
    auto rest = static_cast<uint8_t>((byte << passed) | ((1u << passed) - 1));
    if (rest == 0xFF) {
      p = (p | 7) + 1;
      continue;
    }
    return p + std::countl_one(rest);
  }
  return n;
}

}  // namespace

FaxImageWriter::FaxImageWriter(bool twoDimensional, Sink sink)
    : twoDimensional_(twoDimensional), sink_(std::move(sink)) {}

void FaxImageWriter::NextByte() {
  ++byte_;
  bits_ = 0;
  if (byte_ == BufferSize) {
    sink_(buffer_);
    buffer_.fill(0);
    byte_ = 0;
  }
}

void FaxImageWriter::PutBits(uint32_t lsbFirst, int count) {
  while (count > 0) {
    if (bits_ == 8) NextByte();
    int take = std::min(8 - bits_, count);
    buffer_[byte_] |= static_cast<uint8_t>((lsbFirst & ((1u << take) - 1)) << bits_);
    bits_ += take;
    lsbFirst >>= take;
    count -= take;
  }
}

void FaxImageWriter::WriteZeros(int count) {
  while (count > 0) {
    int take = std::min(count, 16);
    PutBits(0, take);
    count -= take;
  }
}

void FaxImageWriter::WriteCode(int run, bool white) {
  const LsbCode& code = run < 64 ? (white ? WhiteTerm : BlackTerm)[run] : (white ? WhiteMake : BlackMake)[run / 64];
  PutBits(code.bits, code.length);
}

void FaxImageWriter::WriteEol() {
  int target = twoDimensional_ ? 3 : 4;
  PutBits(0, (target - bits_ % 8 + 8) % 8);
  PutBits(Eol.bits, Eol.length);
  if (twoDimensional_) PutBits(1, 1);
}

void FaxImageWriter::WriteRun(int run, bool lastInLine) {
  int before = lineTotal_;
  lineTotal_ += run;
  if (lastInLine && lineTotal_ != LineWidth) {
    run = std::max(LineWidth - before, 0);
    lineTotal_ = LineWidth;
  }
  while (run >= 64) {
    int makeUp = std::min(run / 64 * 64, MaxMakeUpRun);
    WriteCode(makeUp, white_);
    run -= makeUp;
  }
  WriteCode(run, white_);
  if (lastInLine) WriteEol();
  white_ = !white_;
}

void FaxImageWriter::EncodeScanLine(const uint8_t* pixels, int count, bool pcxMode) {
  ++scanLineCount;
  lineTotal_ = 0;
  white_ = true;
  int total = count * 8;
  if (total <= 0) {
    WriteRun(0, true);
    return;
  }
  bool colourWhite = pixels[0] & 0x80;
  int run = 1;
  if (colourWhite) {
    if (!pcxMode) run = TextMargin + 1;
  } else if (pcxMode) {
    WriteCode(0, true);  // a line starts white: an empty white run
    white_ = false;
  } else {
    WriteRun(TextMargin, false);
  }
  int p = 1;
  for (;;) {
    int change = NextChange(pixels, p, total, colourWhite);
    run += change - p;
    if (change >= total) break;
    WriteRun(run, false);
    colourWhite = !colourWhite;
    run = 1;
    p = change + 1;
  }
  WriteRun(run, true);
}

void FaxImageWriter::WriteBlankLines(int count) {
  if (count <= 0) return;
  scanLineCount += count;
  for (int i = 0; i < count; ++i) {
    WriteCode(LineWidth, true);
    WriteCode(0, true);
    WriteEol();
  }
}

void FaxImageWriter::WriteRtc(bool finalPage) {
  PutBits(0, 8);
  for (int i = finalPage ? 6 : 7; i > 0; --i) {
    PutBits(Eol.bits, Eol.length);
    if (twoDimensional_) PutBits(1, 1);
  }
}

void FaxImageWriter::WriteBlackLine() {
  WriteCode(0, true);
  WriteCode(LineWidth, false);
  WriteCode(0, false);
  WriteEol();
}

void FaxImageWriter::PlaceByte(uint8_t value) {
  if (bits_ > 0) NextByte();
  buffer_[byte_] = value;
  bits_ = 8;
}

void FaxImageWriter::Flush() {
  std::size_t length = byte_ + (bits_ > 0 ? 1 : 0);
  if (length > 0) sink_(std::span<const uint8_t>(buffer_.data(), length));
  buffer_.fill(0);
  byte_ = 0;
  bits_ = 0;
}
