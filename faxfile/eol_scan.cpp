#include "eol_scan.h"

#include <algorithm>
#include <array>

namespace {
// Eleven zeros and a one make an EOL; fill bits may lengthen the zero run.
constexpr uint16_t RtcEols = 6;
}  // namespace

void EolScanner::RegisterEol() {
  ++PageLines;
  ++TotalLines;
  if (++ConsecutiveEols == RtcEols) {
    RtcSeen = true;
    if (PageLines > 5) {
      PageLines -= RtcEols;
      TotalLines -= RtcEols;
    }
    ConsecutiveEols = 0;
  }
}

void EolScanner::NoteEolBit(int bit) {
  EolBit = static_cast<int8_t>(bit);
  ZerosBeforeEol = ZeroRun;
}

bool EolScanner::ScanBitByBit(uint8_t byte, bool twoDimensional) {
  bool ended = false;
  EolBit = -1;
  for (int bit = 0; bit < 8; ++bit) {
    bool one = (byte >> bit) & 1;
    if (TagPending) {
      // The tag bit of a 2D EOL: its value does not matter. An EOL whose one
      // bit was bit 7 of the previous byte has been counted already.
      if (bit != 0) {
        RegisterEol();
        ended = true;
      }
      ZeroRun = 0;
      TagPending = false;
    } else if (!one) {
      if (ZeroRun < UINT16_MAX) ++ZeroRun;
    } else if (!twoDimensional) {
      if (ZeroRun > EolZeros) {
        NoteEolBit(bit);
        RegisterEol();
        ended = true;
      } else {
        ConsecutiveEols = 0;
      }
      ZeroRun = 0;
    } else if (ZeroRun > EolZeros) {
      NoteEolBit(bit);
      TagPending = true;
      if (bit == 7) {
        RegisterEol();
        ended = true;
      }
    } else {
      ConsecutiveEols = 0;
      ZeroRun = 0;
    }
  }
  return ended;
}

bool EolScanner::ScanByOnes(uint8_t byte, bool twoDimensional) {
  bool ended = false;
  EolBit = -1;
  for (int bit = 0; bit < 8; ++bit) {
    if (TagPending) {
      // As in ScanBitByBit: an EOL whose one bit was bit 7 of the previous
      // byte has been counted already.
      if (bit != 0) {
        RegisterEol();
        ended = true;
      }
      ZeroRun = 0;
      TagPending = false;
      continue;
    }
    unsigned rest = static_cast<unsigned>(byte) >> bit;
    unsigned zeros = rest ? static_cast<unsigned>(__builtin_ctz(rest)) : static_cast<unsigned>(8 - bit);
    ZeroRun = static_cast<uint16_t>(std::min<unsigned>(ZeroRun + zeros, UINT16_MAX));
    if (!rest) break;
    bit += static_cast<int>(zeros);  // the next one bit
    if (ZeroRun <= EolZeros) {
      ConsecutiveEols = 0;
      ZeroRun = 0;
    } else if (!twoDimensional) {
      NoteEolBit(bit);
      RegisterEol();
      ended = true;
      ZeroRun = 0;
    } else {
      NoteEolBit(bit);
      TagPending = true;
      if (bit == 7) {
        RegisterEol();
        ended = true;
      }
    }
  }
  return ended;
}

void EolScanner::StartPage() {
  ZeroRun = 0;
  TagPending = false;
  ConsecutiveEols = 0;
  RtcSeen = false;
  PageLines = 0;
}

namespace {

// What the fast path needs of a byte: the zeros before its first one bit
// (a byte of zeros never ends an EOL: a low figure keeps it from looking
// so), and how the zero count goes on after it: kept and eight more for a
// byte of zeros, else the zeros after its last one bit.
struct ByteZeros {
  int8_t low;
  uint8_t add;
  int8_t keep;  // all bits set: the count is kept
  uint8_t one;  // it has a one bit
};

constexpr std::array<ByteZeros, 256> MakeByteZeros() {
  std::array<ByteZeros, 256> table{};
  table[0] = {-100, 8, -1, 0};
  for (int b = 1; b < 256; ++b) {
    int low = 0, high = 0;
    while (!(b & (1 << low))) ++low;
    while (!(b & (0x80 >> high))) ++high;
    table[b] = {static_cast<int8_t>(low), static_cast<uint8_t>(high), 0, 1};
  }
  return table;
}

constexpr std::array<ByteZeros, 256> Zeros = MakeByteZeros();

}  // namespace

// The fast path of ScanEolBits over a stretch, with the zero count in a
// register; the first byte that may end an EOL (or follows a 2D EOL's one
// bit) goes bit by bit. With Copy, each byte goes through order into out
// first, and the scan sees what was stored.
template <bool Copy>
std::size_t EolScanner::Stretch(const uint8_t* bytes, uint8_t* out, const uint8_t* order, std::size_t count,
                                bool twoDimensional, bool& ended) {
  ended = false;
  std::size_t i = 0;
  if (!TagPending) {
    int32_t zeros = ZeroRun;
    uint32_t data = 0;  // a one bit that was no EOL's: the run of EOLs is broken
    for (; i < count; ++i) {
      uint8_t byte = Copy ? order[bytes[i]] : bytes[i];
      if (Copy) out[i] = byte;
      const ByteZeros z = Zeros[byte];
      if (zeros + z.low > EolZeros) break;
      data |= z.one;
      zeros = (zeros & z.keep) + z.add;
    }
    ZeroRun = zeros > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(zeros);
    if (data) ConsecutiveEols = 0;
    if (i == count) return i;
  } else if (Copy) {
    out[0] = order[bytes[0]];
  }
  ended = ScanByOnes(Copy ? out[i] : bytes[i], twoDimensional);
  return i + 1;
}

std::size_t EolScanner::ScanToEol(const uint8_t* bytes, std::size_t count, bool twoDimensional, bool& ended) {
  ended = false;
  std::size_t i = 0;
  if (!TagPending) {
    // As in Stretch; a one bit that was no EOL's shows afterwards as a zero
    // count short of eight for every byte taken.
    const uint32_t before = ZeroRun;
    uint32_t zeros = before;
    for (; i < count; ++i) {
      unsigned byte = bytes[i];
      if (byte == 0) {
        zeros += 8;
        continue;
      }
      if (zeros + static_cast<unsigned>(__builtin_ctz(byte)) > EolZeros) break;
      zeros = static_cast<uint32_t>(__builtin_clz(byte) - 24);
    }
    if (zeros != before + 8 * static_cast<uint32_t>(i)) ConsecutiveEols = 0;
    ZeroRun = zeros > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(zeros);
    if (i == count) return i;
  }
  ended = ScanByOnes(bytes[i], twoDimensional);
  return i + 1;
}

std::size_t EolScanner::CopyToEol(const uint8_t* bytes, uint8_t* out, const uint8_t* order, std::size_t count,
                                  bool twoDimensional, bool& ended) {
  return Stretch<true>(bytes, out, order, count, twoDimensional, ended);
}
