// The output side of a conversion: T.4 one-dimensional coding of 1728-pixel
// scan lines into a bit stream, least significant bit of each byte first.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

class FaxImageWriter {
 public:
  static constexpr std::size_t BufferSize = 8192;
  static constexpr int LineWidth = 1728;
  static constexpr int TextMargin = 63;  // white pixels left of every text line

  // Receives every full buffer, and on Flush the bytes up to the current one.
  using Sink = std::function<void(std::span<const uint8_t>)>;
  FaxImageWriter(bool twoDimensional, Sink sink);

  void WriteBit(bool one) { PutBits(one ? 1 : 0, 1); }
  // Terminating (0..63) or make-up (multiple of 64, up to 2560) code of one colour.
  void WriteCode(int run, bool white);
  // Fill, EOL and in two-dimensional files the tag bit 1, so that the EOL's
  // last bit (or the tag bit) is bit 7 and the next line starts a new byte.
  void WriteEol();
  // One run of the current colour, which then switches. The last run of a
  // line is stretched or cut so that the line has exactly 1728 pixels.
  void WriteRun(int run, bool lastInLine);
  // Pixels MSB first, 1 = white; text mode puts the left margin in front.
  void EncodeScanLine(const uint8_t* pixels, int count, bool pcxMode);
  void WriteBlankLines(int count);
  // Eight 0 bits, then 7 EOLs (6 on the final page), not byte-aligned.
  void WriteRtc(bool finalPage);
  // A 1728-pixel black line and its EOL.
  void WriteBlackLine();
  // Puts whole bytes into the stream; only at a byte boundary.
  void PlaceByte(uint8_t value);
  // Hands over the bytes up to and including the current one and starts an
  // empty buffer; the next bit begins a new byte.
  void Flush();

  int scanLineCount = 0;  // lines coded on the current page

 private:
  void PutBits(uint32_t lsbFirst, int count);  // count at most 32
  void EmitByte(uint8_t value);
  void AlignToByte();  // fill to a byte boundary and move every pending bit out

  bool twoDimensional_;
  Sink sink_;
  // Whole bytes wait in the buffer, which goes out when it is full; the
  // latest bits wait in pending_ and move on four bytes at a time.
  std::array<uint8_t, BufferSize> buffer_{};
  std::size_t byte_ = 0;      // whole bytes in the buffer
  uint64_t pending_ = 0;
  int pendingBits_ = 0;       // 0..31 between calls
  int lineTotal_ = 0;     // pixels coded on the current line
  bool white_ = true;     // colour of the next run
};
