#include "eol_scan.h"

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

void EolScanner::StartPage() {
  ZeroRun = 0;
  TagPending = false;
  ConsecutiveEols = 0;
  RtcSeen = false;
  PageLines = 0;
}
