#include "faxwriter.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// Make-up and terminating code of every run up to a full line, in one piece.
struct RunCode {
  uint32_t bits;
  uint8_t length;
};
// Long enough for a text line's first run with its margin in front.
constexpr int LongestRun = FaxImageWriter::LineWidth + FaxImageWriter::TextMargin;
using RunCodeTable = std::array<RunCode, LongestRun + 1>;

constexpr RunCodeTable MakeRunCodes(const std::array<LsbCode, 41>& makeUp, const std::array<LsbCode, 64>& terminating) {
  RunCodeTable table{};
  for (int run = 0; run <= LongestRun; ++run) {
    RunCode code{0, 0};
    if (run >= 64) code = {makeUp[run / 64].bits, makeUp[run / 64].length};
    const LsbCode& end = terminating[run % 64];
    code.bits |= static_cast<uint32_t>(end.bits) << code.length;
    code.length = static_cast<uint8_t>(code.length + end.length);
    table[run] = code;
  }
  return table;
}

// Built by the compiler: a process start pays nothing for them.
constexpr RunCodeTable WhiteRuns = MakeRunCodes(WhiteMake, WhiteTerm);
constexpr RunCodeTable BlackRuns = MakeRunCodes(BlackMake, BlackTerm);

// Pixels as big-endian 64-bit words, so that the first pixel is the top bit.
uint64_t Word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

}  // namespace

FaxImageWriter::FaxImageWriter(bool twoDimensional, Sink sink)
    : twoDimensional_(twoDimensional), sink_(std::move(sink)) {}

void FaxImageWriter::EmitByte(uint8_t value) {
  buffer_[byte_++] = value;
  if (byte_ == BufferSize) {
    sink_(buffer_);
    byte_ = 0;
  }
}

void FaxImageWriter::PutBits(uint32_t lsbFirst, int count) {
  pending_ |= static_cast<uint64_t>(lsbFirst) << pendingBits_;
  pendingBits_ += count;
  if (pendingBits_ < 32) return;
  if (byte_ + 4 <= BufferSize) {
    for (int i = 0; i < 4; ++i) buffer_[byte_ + i] = static_cast<uint8_t>(pending_ >> (8 * i));
    byte_ += 4;
    if (byte_ == BufferSize) {
      sink_(buffer_);
      byte_ = 0;
    }
  } else {
    for (int i = 0; i < 4; ++i) EmitByte(static_cast<uint8_t>(pending_ >> (8 * i)));
  }
  pending_ >>= 32;
  pendingBits_ -= 32;
}

void FaxImageWriter::WriteCode(int run, bool white) {
  const LsbCode& code = run < 64 ? (white ? WhiteTerm : BlackTerm)[run] : (white ? WhiteMake : BlackMake)[run / 64];
  PutBits(code.bits, code.length);
}

void FaxImageWriter::WriteEol() {
  int target = twoDimensional_ ? 3 : 4;
  PutBits(0, (target - pendingBits_ % 8 + 8) % 8);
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
  if (run <= LineWidth) {
    const RunCode& code = (white_ ? WhiteRuns : BlackRuns)[run];
    PutBits(code.bits, code.length);
    run = -1;
  }
  while (run >= 64) {
    int makeUp = std::min(run / 64 * 64, MaxMakeUpRun);
    WriteCode(makeUp, white_);
    run -= makeUp;
  }
  if (run >= 0) WriteCode(run, white_);
  if (lastInLine) WriteEol();
  white_ = !white_;
}

void FaxImageWriter::EncodeScanLine(const uint8_t* pixels, int count, bool pcxMode) {
  ++scanLineCount;
  lineTotal_ = 0;
  white_ = true;
  count = std::clamp(count, 0, LineWidth / 8);
  if (count == 0) {
    WriteRun(0, true);
    return;
  }
  bool firstWhite = pixels[0] & 0x80;
  int extra = 0;  // pixels added to the first run
  if (firstWhite) {
    if (!pcxMode) extra = TextMargin;
  } else if (pcxMode) {
    WriteCode(0, true);  // a line starts white: an empty white run
    white_ = false;
  } else {
    WriteRun(TextMargin, false);
  }
  // Whole words, padded with the last pixel's colour so the padding has no
  // colour changes; a set bit of the change mask starts a new run.
  std::array<uint8_t, LineWidth / 8 + 8> row;
  std::memcpy(row.data(), pixels, count);
  int words = (count + 7) / 8;
  std::memset(row.data() + count, (pixels[count - 1] & 1) ? 0xFF : 0x00, words * 8 - count);
  // The runs go out through locals: every store into the buffer would
  // otherwise make the compiler reload the bit buffer from the members.
  uint64_t acc = pending_;
  int bits = pendingBits_;
  std::size_t at = byte_;
  uint8_t* const out = buffer_.data();
  auto put = [&](uint32_t code, int length) {
    acc |= static_cast<uint64_t>(code) << bits;
    bits += length;
    if (bits < 32) return;
    if (at + 4 < BufferSize) {
      uint32_t word = static_cast<uint32_t>(acc);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
      std::memcpy(out + at, &word, sizeof word);
      at += 4;
    } else {
      for (int i = 0; i < 4; ++i) {
        out[at++] = static_cast<uint8_t>(acc >> (8 * i));
        if (at == BufferSize) {
          sink_(buffer_);
          at = 0;
        }
      }
    }
    acc >>= 32;
    bits -= 32;
  };
  // Colours alternate run by run: the code table flips with them.
  const RunCode* table = (white_ ? WhiteRuns : BlackRuns).data();
  const RunCode* const other = (white_ ? BlackRuns : WhiteRuns).data();
  const auto flip = reinterpret_cast<uintptr_t>(table) ^ reinterpret_cast<uintptr_t>(other);
  auto run = [&](int length) {
    const RunCode& code = table[length];
    put(code.bits, code.length);
    table = reinterpret_cast<const RunCode*>(reinterpret_cast<uintptr_t>(table) ^ flip);
  };
  // The first run carries the margin; start counts from before it.
  int start = -extra;
  uint64_t previous = firstWhite ? 1 : 0;
  for (int w = 0; w < words; ++w) {
    uint64_t word = Word(row.data() + w * 8);
    uint64_t changes = word ^ ((word >> 1) | (previous << 63));
    previous = word & 1;
    while (changes) {
      int zeros = std::countl_zero(changes);
      changes ^= (uint64_t{1} << 63) >> zeros;
      int change = w * 64 + zeros;
      run(change - start);
      start = change;
    }
  }
  int total = lineTotal_ + start + extra;
  // The last run fills the line to exactly 1728 pixels, or is cut to it.
  int before = total;
  int last = count * 8 - start;
  total += last;
  if (total != LineWidth) {
    last = std::max(LineWidth - before, 0);
    total = LineWidth;
  }
  run(last);
  pending_ = acc;
  pendingBits_ = bits;
  byte_ = at;
  lineTotal_ = total;
  white_ = table == WhiteRuns.data();
  WriteEol();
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
  AlignToByte();
  EmitByte(value);
}

void FaxImageWriter::AlignToByte() {
  if (pendingBits_ % 8) PutBits(0, 8 - pendingBits_ % 8);
  while (pendingBits_ > 0) {
    EmitByte(static_cast<uint8_t>(pending_));
    pending_ >>= 8;
    pendingBits_ -= 8;
  }
}

void FaxImageWriter::Flush() {
  AlignToByte();
  if (byte_ > 0) sink_(std::span<const uint8_t>(buffer_.data(), byte_));
  byte_ = 0;
}
