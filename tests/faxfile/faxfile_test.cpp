// The fax image file pieces on their own: the end-of-line detector, the QFX
// header layout, and what a reader takes from a file's first bytes.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "eol_scan.h"
#include "fax_file.h"

namespace {

// Bytes of a bit string written in line order ("0" and "1", first bit first),
// packed least significant bit first as in a fax file; padded with zeros.
std::vector<uint8_t> Bits(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  return out;
}

const std::string Eol = "000000000001";

struct Scan {
  EolScanner scanner;
  std::vector<bool> ended;  // per byte
  int rtcByte = -1;         // index of the byte that completed the RTC
  void Run(const std::vector<uint8_t>& bytes, bool twoDim) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ended.push_back(scanner.ScanEolBits(bytes[i], twoDim));
      if (scanner.RtcSeen && rtcByte < 0) rtcByte = static_cast<int>(i);
    }
  }
};

TEST(EolScanner, SixEolsInARowAreTheRtcOnTheByteOfTheSixthOneBit) {
  Scan scan;
  std::string bits;
  for (int i = 0; i < 6; ++i) bits += Eol;  // 72 bits: the sixth one bit is bit 71, in byte 8
  bits += "0000000011111111";
  scan.Run(Bits(bits), false);
  EXPECT_EQ(scan.rtcByte, 8);
  EXPECT_EQ(scan.scanner.PageLines, 0u);
}

TEST(EolScanner, CodedLinesAreCountedWithoutTheRtc) {
  // Ten lines, each after its EOL and holding data bits (a white run of 2:
  // 0111), then the RTC; fill bits before one EOL.
  std::string bits;
  for (int i = 0; i < 10; ++i) bits += (i == 4 ? "000" : "") + Eol + "0111";
  for (int i = 0; i < 6; ++i) bits += Eol;
  Scan scan;
  scan.Run(Bits(bits), false);
  EXPECT_TRUE(scan.scanner.RtcSeen);
  EXPECT_EQ(scan.scanner.PageLines, 10u);
  EXPECT_EQ(scan.scanner.TotalLines, 10u);
}

TEST(EolScanner, DataBetweenEolsBreaksTheRun) {
  std::string bits;
  for (int i = 0; i < 5; ++i) bits += Eol;
  bits += "0111" + Eol;  // data after five EOLs: the run starts again
  Scan scan;
  scan.Run(Bits(bits), false);
  EXPECT_FALSE(scan.scanner.RtcSeen);
  EXPECT_EQ(scan.scanner.ConsecutiveEols, 1u);
}

TEST(EolScanner, TwoDimensionalEolEndingInBit7IsCountedOnceThere) {
  // Four zeros of fill, then the EOL: its one bit is bit 7 of byte 1; the
  // tag bit is bit 0 of byte 2.
  std::vector<uint8_t> bytes = Bits("0000" + Eol + "1" + "0111111");
  Scan scan;
  scan.Run(bytes, true);
  EXPECT_EQ(scan.ended, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(scan.scanner.PageLines, 1u);
  // Elsewhere in a byte the EOL counts once its tag bit has passed.
  Scan mid;
  mid.Run(Bits(Eol + "1" + "0111"), true);
  EXPECT_EQ(mid.ended, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(mid.scanner.PageLines, 1u);
}

// The byte-at-a-time path against the bit-by-bit one on streams dense in
// EOLs, RTCs, fill and tag bits: every byte's answer and every counter agree.
TEST(EolScanner, FastPathAgreesWithTheBitByBitScanOnRandomStreams) {
  std::mt19937 random(1995);
  for (int stream = 0; stream < 400; ++stream) {
    bool twoDim = stream % 2;
    std::string bits;
    while (bits.size() < 4000) {
      switch (random() % 4) {
        case 0: bits += std::string(random() % 24, '0') + "1"; break;  // zeros, maybe an EOL
        case 1: bits += Eol + (twoDim ? "1" : ""); break;
        case 2: for (int i = 0; i < 6; ++i) bits += Eol + (twoDim ? std::to_string(random() % 2) : ""); break;
        default: for (int i = 0; i < 16; ++i) bits += (random() % 3) ? "1" : "0"; break;
      }
    }
    std::vector<uint8_t> bytes = Bits(bits);
    bytes.insert(bytes.end(), 5, 0);
    // The stretch scanners, run over the same stream, stop at the same
    // bytes and end in the same state.
    EolScanner block, copy, copySlow;
    std::vector<uint8_t> stored(bytes.size());
    std::vector<std::size_t> stops, copyStops, slowStops;
    static constexpr auto Same = [] {
      std::array<uint8_t, 256> t{};
      for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
      return t;
    }();
    for (std::size_t at = 0; at < bytes.size();) {
      bool ended;
      at += block.ScanToEol(bytes.data() + at, bytes.size() - at, twoDim, ended);
      if (ended) stops.push_back(at);
    }
    for (std::size_t at = 0; at < bytes.size();) {
      bool ended;
      at += copy.CopyToEol(bytes.data() + at, stored.data() + at, Same.data(), bytes.size() - at, twoDim, ended);
      if (ended) copyStops.push_back(at);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
      if (copySlow.ScanBitByBit(bytes[at], twoDim)) slowStops.push_back(at + 1);
    EXPECT_EQ(stops, slowStops) << stream;
    EXPECT_EQ(copyStops, slowStops) << stream;
    EXPECT_EQ(stored, bytes) << stream;
    EXPECT_EQ(block.TotalLines, copySlow.TotalLines);
    EXPECT_EQ(block.ZeroRun, copySlow.ZeroRun);
    EXPECT_EQ(block.ConsecutiveEols, copySlow.ConsecutiveEols);
    EXPECT_EQ(copy.TotalLines, copySlow.TotalLines);

    EolScanner fast, slow;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bool ended = slow.ScanBitByBit(bytes[i], twoDim);
      ASSERT_EQ(fast.ScanEolBits(bytes[i], twoDim), ended) << stream << "@" << i;
      if (ended) {
        ASSERT_EQ(fast.EolBit, slow.EolBit);
        ASSERT_EQ(fast.ZerosBeforeEol, slow.ZerosBeforeEol);
      }
      ASSERT_EQ(fast.ZeroRun, slow.ZeroRun);
      ASSERT_EQ(fast.TagPending, slow.TagPending);
      ASSERT_EQ(fast.ConsecutiveEols, slow.ConsecutiveEols);
      ASSERT_EQ(fast.RtcSeen, slow.RtcSeen);
      ASSERT_EQ(fast.PageLines, slow.PageLines);
      ASSERT_EQ(fast.TotalLines, slow.TotalLines);
      if (fast.RtcSeen && random() % 2) {
        fast.StartPage();
        slow.StartPage();
      }
    }
  }
}

TEST(EolScanner, TwoDimensionalRtcIsSixEolsWithTagBits) {
  std::string bits = Eol + "1" + "0111";
  for (int i = 0; i < 6; ++i) bits += Eol + "1";
  Scan scan;
  scan.Run(Bits(bits), true);
  EXPECT_TRUE(scan.scanner.RtcSeen);
  EXPECT_EQ(scan.scanner.PageLines, 1u);
}

TEST(QfxHeader, LayoutAndTable) {
  QfxHeader header;
  header.resolution = QfxNormal;
  EXPECT_TRUE(QfxRecordPage(header, 1, 1068, 1068, 40000));
  QfxHeaderBytes bytes = EncodeQfxHeader(header);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QLIIFAX ");
  EXPECT_EQ(GetLe16(bytes, 8), 1);
  EXPECT_EQ(GetLe16(bytes, 10), 1068);
  EXPECT_EQ(GetLe32(bytes, 12), 1068u);
  EXPECT_EQ(GetLe16(bytes, 16), 2);
  EXPECT_EQ(GetLe16(bytes, 18), 1);
  for (std::size_t i = 20; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(GetLe32(bytes, 32), 1536u);
  EXPECT_EQ(GetLe32(bytes, 36), 40000u);
  for (std::size_t i = 2; i < QfxTableEntries; ++i) EXPECT_EQ(GetLe32(bytes, 32 + 4 * i), 0u) << i;

  QfxHeader back;
  ASSERT_TRUE(DecodeQfxHeader(bytes, back));
  EXPECT_EQ(back.offsets, header.offsets);
}

TEST(QfxHeader, PagesBeyondTheTableAreCountedButNotIndexed) {
  QfxHeader header;
  EXPECT_TRUE(QfxRecordPage(header, 375, 10, 3750, 900000));
  EXPECT_FALSE(QfxRecordPage(header, 376, 10, 3760, 902000));
  EXPECT_EQ(header.pageCount, 376);
  EXPECT_EQ(header.totalLines, 3760u);
  EXPECT_EQ(header.offsets[375], 900000u);
}

TEST(FaxFileHeader, FormatFromTheFirstByte) {
  ZfaxHeader z;
  z.pageCount = 3;
  z.flags = 3;
  ZfaxHeaderBytes zb = EncodeZfaxHeader(z);
  FaxFileHeader h;
  ASSERT_EQ(ReadFaxFileHeader(zb, h), HeaderStatus::Ok);
  EXPECT_EQ(h.format, FaxFormat::Zfax);
  EXPECT_EQ(h.headerSize, 16u);
  EXPECT_EQ(h.pageCount, 3);
  EXPECT_EQ(h.imageFlags, 3);

  struct Case {
    uint16_t resolution, flags;
    bool known;
  };
  for (Case c : {Case{1, 1, true}, Case{2, 0, true}, Case{7, 0, false}}) {
    QfxHeader q;
    q.pageCount = 2;
    q.resolution = c.resolution;
    QfxHeaderBytes qb = EncodeQfxHeader(q);
    ASSERT_EQ(ReadFaxFileHeader(qb, h), HeaderStatus::Ok);
    EXPECT_EQ(h.format, FaxFormat::Qfx);
    EXPECT_EQ(h.pageCount, 2);
    EXPECT_EQ(h.imageFlags, c.flags) << c.resolution;
    EXPECT_EQ(h.flagsKnown, c.known) << c.resolution;
  }

  std::vector<uint8_t> other = {'P', 0, 0};
  EXPECT_EQ(ReadFaxFileHeader(other, h), HeaderStatus::BadType);
  std::vector<uint8_t> shortQfx(100, 0);
  shortQfx[0] = 'Q';
  EXPECT_EQ(ReadFaxFileHeader(shortQfx, h), HeaderStatus::Short);
}

TEST(FaxFileHeader, PagesAreCountedByTheirRtc) {
  std::string page = Eol + "0111";
  for (int i = 0; i < 6; ++i) page += Eol;
  EXPECT_EQ(CountFaxPages(Bits(page + page + Eol + "0111"), false), 2);
}

}  // namespace
