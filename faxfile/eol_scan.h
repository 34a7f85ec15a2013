// The end-of-line detector over T.4 page data in file bit order (bit 0x01
// first): counts scan lines and finds the RTC (six EOLs in a row) that ends
// a page. The receiver runs it over arriving bytes, the send job over files.
#pragma once
#include <cstddef>
#include <cstdint>

struct EolScanner {
  uint16_t ZeroRun = 0;          // zero bits since the last one bit
  bool TagPending = false;       // 2D: the next bit is an EOL's tag bit
  uint16_t ConsecutiveEols = 0;  // EOLs with no data bit between them
  bool RtcSeen = false;          // the RTC of the current page was found
  uint16_t PageLines = 0;        // EOLs of this page, less the six of its RTC
  uint32_t TotalLines = 0;       // the same over all pages
  // After ScanEolBits reported an EOL: where its one bit lay in that byte,
  // and how many zero bits went before it; together they locate the last
  // data bit ahead of the EOL.
  int8_t EolBit = -1;
  uint16_t ZerosBeforeEol = 0;

  // Examines the eight bits of byte; true when an EOL ended in it.
  // Nearly every byte of page data has a one bit soon after too few zeros
  // to end an EOL: such a byte only moves the zero count on, inline; the
  // rest go bit by bit.
  bool ScanEolBits(uint8_t byte, bool twoDimensional) {
    if (!TagPending) {
      if (byte == 0) {
        ZeroRun = ZeroRun > UINT16_MAX - 8 ? UINT16_MAX : static_cast<uint16_t>(ZeroRun + 8);
        return false;
      }
      if (ZeroRun + static_cast<unsigned>(__builtin_ctz(byte)) <= EolZeros) {
        // The ones inside a byte are at most six zeros apart: no EOL here.
        ConsecutiveEols = 0;
        ZeroRun = static_cast<uint16_t>(__builtin_clz(byte) - 24);
        return false;
      }
    }
    return ScanByOnes(byte, twoDimensional);
  }
  // The same, one bit at a time: the plain walk that the faster paths are
  // tested against.
  bool ScanBitByBit(uint8_t byte, bool twoDimensional);
  // The per-page state (TotalLines stays).
  void StartPage();
  // Scans bytes up to and including the first in which an EOL ended (ended
  // then true) and returns how many it took: all of them when none ended.
  // The same as ScanEolBits on each, with the common bytes in one tight loop.
  std::size_t ScanToEol(const uint8_t* bytes, std::size_t count, bool twoDimensional, bool& ended);
  // The same while each byte goes through the 256-byte table order (a bit
  // order) into out: the scan sees the bytes as stored.
  std::size_t CopyToEol(const uint8_t* bytes, uint8_t* out, const uint8_t* order, std::size_t count,
                        bool twoDimensional, bool& ended);

 private:
  static constexpr uint16_t EolZeros = 10;  // a one after more zeros than this ends an EOL
  void RegisterEol();
  void NoteEolBit(int bit);
  // ScanBitByBit, stepping from one bit to the next one bit.
  bool ScanByOnes(uint8_t byte, bool twoDimensional);
  template <bool Copy>
  std::size_t Stretch(const uint8_t* bytes, uint8_t* out, const uint8_t* order, std::size_t count,
                      bool twoDimensional, bool& ended);
};
